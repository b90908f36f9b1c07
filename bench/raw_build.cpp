/*
 * Turns a workload's meshes into plain position and index arrays, then hands them to Embree as one
 * committed scene. raw_triangles does the transforming and copying up front, so raw_build only
 * sets up geometries and commits, and can run repeatedly on the same arrays. Embree reads those
 * arrays in place, so they must stay where they are while the scene lives.
 */
#include "bench/raw_build.h"

namespace VantorGen::bench {

RawTriangles raw_triangles(const Workload& workload) {
    RawTriangles raw;
    for (const auto& stored : workload.meshes) {
        const VertexTransform transform(stored->transform);
        std::vector<Vector3> positions;
        positions.reserve(stored->vertices.size());
        for (std::size_t i = 0; i < stored->vertices.size(); ++i)
            positions.push_back(transform(stored->vertices[i], stored->normals[i]).position);
        positions.emplace_back();
        std::vector<std::uint32_t> indices;
        indices.reserve(stored->faces.size() * 3);
        for (const Face& face : stored->faces)
            for (std::uint64_t index : face.indices) indices.push_back(static_cast<std::uint32_t>(index));
        raw.positions.push_back(std::move(positions));
        raw.indices.push_back(std::move(indices));
    }
    return raw;
}

RTCScene raw_build(RTCDevice device, const RawTriangles& triangles) {
    RTCScene scene = rtcNewScene(device);
    for (std::size_t m = 0; m < triangles.positions.size(); ++m) {
        const auto& positions = triangles.positions[m];
        const auto& indices = triangles.indices[m];
        RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
        // The padding vertex is left out of the count: a mesh of 4 vertices has 5 positions and
        // passes 4.
        rtcSetSharedGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, positions.data(), 0,
                                   sizeof(Vector3), positions.size() - 1);
        rtcSetSharedGeometryBuffer(geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, indices.data(), 0,
                                   3 * sizeof(std::uint32_t), indices.size() / 3);
        rtcCommitGeometry(geometry);
        rtcAttachGeometry(scene, geometry);
        // The scene took its own reference when attaching, so the geometry lives on until the
        // scene lets go of it.
        rtcReleaseGeometry(geometry);
    }
    rtcCommitScene(scene);
    return scene;
}

}  // namespace VantorGen::bench
