"""Value records handed between the stages: sprites, pieces, views, the manifest."""
