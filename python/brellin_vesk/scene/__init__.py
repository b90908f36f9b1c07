"""A model and its description to the meshes handed to the renderer: posing, cut-outs, tiles, views."""
