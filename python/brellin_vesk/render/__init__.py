"""The renderer's side: the only importer of `_vesk_renderer`; what it knows,
and the calls that turn submissions into sprites."""
