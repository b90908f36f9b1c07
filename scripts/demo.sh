#!/usr/bin/env bash
# The main job: renders the textured OBJ spider and the glTF 2 two-cylinder
# engine of Debian's assimp-testmodels at 4 and at 8 rotations into out/, and
# the game-content examples into out/content/: the 2 x 2 fountain cut into tile
# pieces, the windmill's animation frames and the cut-out fence; and one FBX,
# one Collada and one B3D model, read by the native importer, into out/formats/.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
MODELS=/usr/share/assimp/models
SPIDER="$MODELS/OBJ/spider.obj"
ENGINE="$MODELS/glTF2/2CylinderEngine-glTF-Binary/2CylinderEngine.glb"

for rotations in 4 8; do
    out="$ROOT/out/$rotations-rotations"
    "$ROOT/.venv/bin/vesk-render" "$SPIDER" --rotations "$rotations" --out "$out" "$@"
    "$ROOT/.venv/bin/vesk-render" "$ENGINE" --config "$ROOT/examples/engine.toml" \
        --rotations "$rotations" --out "$out" "$@"
done

for example in fountain.ply windmill.gltf fence.gltf; do
    "$ROOT/.venv/bin/vesk-render" "$ROOT/examples/models/$example" \
        --config "$ROOT/examples/${example%.*}.toml" --out "$ROOT/out/content" "$@"
done

"$ROOT/.venv/bin/vesk-render" "$MODELS/FBX/spider.fbx" "$MODELS/Collada/duck.dae" "$MODELS/B3D/WusonBlitz.b3d" \
    --rotations 4 --out "$ROOT/out/formats" "$@"
