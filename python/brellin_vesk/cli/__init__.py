"""The `vesk-render` command line."""
