"""`python -m brellin_vesk`, the same as `vesk-render`."""

from brellin_vesk.cli import main

if __name__ == "__main__":
    raise SystemExit(main())
