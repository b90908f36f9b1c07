#include "core/scene/mesh.h"

namespace VantorGen {

Vertex VertexTransform::operator()(Vector3 position, Vector3 normal) const {
    const Vector3 p = transform.matrix * position;
    const Vector3 t = transform.matrix * normal;
    return {{p.x + transform.translation.x, p.y + transform.translation.y, p.z + transform.translation.z},
            normalized_or_zero(t)};
}

}  // namespace VantorGen
