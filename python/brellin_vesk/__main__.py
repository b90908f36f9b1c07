"""`python -m brellin_vesk`, the same as `vesk-render`."""

from .cli.render_command import main

if __name__ == "__main__":
    raise SystemExit(main())
