"""NumPy maths that every stage may use: normals, clipping, colours, handedness."""
