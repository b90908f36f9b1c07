"""`vesk-studio`: a local page that shows a model's sprite set as the game
draws it, and renders it again whenever the model, a file it reads or its
description is saved."""
