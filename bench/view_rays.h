// The rays of one view, recorded row by row, and the raw baseline that casts
// exactly those rays again with nothing else around them.
#pragma once

#include <cstdint>
#include <vector>

#include "bench/ray_log.h"
#include "bench/row_workers.h"
#include "core/render/frame.h"
#include "core/scene/context.h"

namespace VantorGen::bench {

struct ViewRays {
    std::vector<RayLog> rows;  // queries of each row, in the order the row made them
    RenderFrame frame;         // what the recorded rows rendered

    std::uint64_t count(RayKind kind) const;
    std::uint64_t hits() const;
    std::uint64_t unusual() const;
    std::uint64_t bytes() const;
};

// Renders the rows of one view as context_render_frame sets them up, on the
// given workers, with each row's queries recorded.
ViewRays record_view_rays(const Context& context, Matrix3 view, bool silhouette, RowWorkers& workers);

// Casts every recorded query again on the same committed scene, each row's
// queries in their order, the rows handed out one at a time. Returns the
// number of hits, which must equal ViewRays::hits(). With row_seconds, also
// the time each row took.
std::uint64_t replay_view_rays(RTCScene scene, const ViewRays& rays, RowWorkers& workers,
                               std::vector<double>* row_seconds = nullptr);

// How the answers to the same queries differ between two committed scenes of
// the same triangles, such as scenes on devices that force different Embree
// kernels. Each query counts once, under the first way it differs.
struct AnswerDifferences {
    std::uint64_t intersect = 0;     // intersection queries compared
    std::uint64_t occluded = 0;      // occlusion queries compared
    std::uint64_t hit_or_miss = 0;   // a surface (or a blocker) found by one only
    std::uint64_t primitive = 0;     // another geometry or triangle
    std::uint64_t distance = 0;      // the same triangle at another distance (tfar bits)
    std::uint64_t barycentrics = 0;  // the same triangle and distance, other u or v bits
    std::uint64_t normal = 0;        // all that the same, another geometric normal
    std::int64_t max_distance_ulps = 0;
    std::int64_t max_barycentric_ulps = 0;
};

// Casts every recorded query on both scenes and compares the answers.
AnswerDifferences compare_answers(RTCScene a, RTCScene b, const ViewRays& rays);

// The parallel efficiency that handing out rows of these costs in order to
// `workers` threads allows at best (each free thread takes the next row), with
// every row split into `pieces` equal parts.
double schedule_efficiency(const std::vector<double>& row_seconds, unsigned workers, unsigned pieces = 1);

}  // namespace VantorGen::bench
