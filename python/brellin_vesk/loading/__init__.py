"""Model files to one `Model` record."""
