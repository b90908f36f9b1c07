"""`python -m brellin_vesk.studio`, the same as `vesk-studio`."""

from .cli import main

raise SystemExit(main())
