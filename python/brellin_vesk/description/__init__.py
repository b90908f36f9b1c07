"""Object descriptions and pack files (TOML) to frozen dataclasses: names only, no native numbers."""
