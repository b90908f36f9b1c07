/*
 * Records the ray queries made while one view renders, then casts them again to time them or to
 * compare two scenes. record_view_rays fills one RayLog per row through a log pointer set for the
 * worker thread; replay_view_rays and compare_answers only read those logs. During parallel runs
 * each row writes to its own slot alone, so the workers need no lock, and totals are summed once
 * the run is over.
 */
#include "bench/view_rays.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <queue>

#include "core/math.h"

#include "core/render/sampling.h"

namespace VantorGen::bench {

namespace {

RTCRayHit intersect_query(const RayRecord& record) {
    RTCRayHit query;
    query.ray = query_ray(record);
    // Embree reports a miss by leaving geomID as it was, so it has to be invalid before each cast.
    query.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    query.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
    return query;
}

std::uint64_t replay_row(RTCScene scene, const RayLog& log) {
    std::uint64_t hits = 0;
    for (const RayRecord& record : log.rays) {
        if (record.kind == RayKind::intersect) {
            RTCRayHit query = intersect_query(record);
            hits += cast_intersect1(scene, query);
        } else {
            RTCRay ray = query_ray(record);
            hits += cast_occluded1(scene, ray);
        }
    }
    return hits;
}

// Distance in units in the last place between two finite floats of one sign.
std::int64_t ulps(float a, float b) {
    // Neighbouring floats of one sign have consecutive bit patterns, so their difference counts
    // the steps: 1.0f is 0x3f800000, the next float up 0x3f800001, which gives 1. The 64-bit
    // signed type keeps the subtraction from wrapping.
    const auto ia = static_cast<std::int64_t>(float_bits(a));
    const auto ib = static_cast<std::int64_t>(float_bits(b));
    return ia > ib ? ia - ib : ib - ia;
}

void compare_intersection(RTCScene a, RTCScene b, const RayRecord& record, AnswerDifferences& out) {
    // Each scene gets its own query, because a hit overwrites tfar and would shorten the second
    // search.
    RTCRayHit qa = intersect_query(record), qb = intersect_query(record);
    const bool hit_a = cast_intersect1(a, qa), hit_b = cast_intersect1(b, qb);
    ++out.intersect;
    // When both miss, the empty branch ends the chain: the hit fields then hold no answer to
    // compare.
    if (hit_a != hit_b) {
        ++out.hit_or_miss;
    } else if (!hit_a) {
    } else if (qa.hit.geomID != qb.hit.geomID || qa.hit.primID != qb.hit.primID) {
        ++out.primitive;
    } else if (float_bits(qa.ray.tfar) != float_bits(qb.ray.tfar)) {
        ++out.distance;
        out.max_distance_ulps = std::max(out.max_distance_ulps, ulps(qa.ray.tfar, qb.ray.tfar));
    } else if (float_bits(qa.hit.u) != float_bits(qb.hit.u) || float_bits(qa.hit.v) != float_bits(qb.hit.v)) {
        ++out.barycentrics;
        out.max_barycentric_ulps =
            std::max({out.max_barycentric_ulps, ulps(qa.hit.u, qb.hit.u), ulps(qa.hit.v, qb.hit.v)});
    } else if (float_bits(qa.hit.Ng_x) != float_bits(qb.hit.Ng_x) || float_bits(qa.hit.Ng_y) != float_bits(qb.hit.Ng_y) ||
               float_bits(qa.hit.Ng_z) != float_bits(qb.hit.Ng_z)) {
        ++out.normal;
    }
}

}  // namespace

AnswerDifferences compare_answers(RTCScene a, RTCScene b, const ViewRays& rays) {
    AnswerDifferences out;
    for (const RayLog& log : rays.rows) {
        for (const RayRecord& record : log.rays) {
            if (record.kind == RayKind::intersect) {
                compare_intersection(a, b, record, out);
                continue;
            }
            RTCRay ra = query_ray(record), rb = query_ray(record);
            ++out.occluded;
            // An occlusion query returns no triangle or distance, so this is the one way it can
            // differ; the comparison adds 0 or 1.
            out.hit_or_miss += cast_occluded1(a, ra) != cast_occluded1(b, rb);
        }
    }
    return out;
}

std::uint64_t ViewRays::count(RayKind kind) const {
    std::uint64_t n = 0;
    for (const RayLog& log : rows)
        for (const RayRecord& record : log.rays) n += record.kind == kind;
    return n;
}

std::uint64_t ViewRays::hits() const {
    std::uint64_t n = 0;
    for (const RayLog& log : rows) n += log.hits;
    return n;
}

std::uint64_t ViewRays::unusual() const {
    std::uint64_t n = 0;
    for (const RayLog& log : rows) n += log.unusual;
    return n;
}

std::uint64_t ViewRays::bytes() const {
    std::uint64_t n = 0;
    // Counts the recorded elements, not the vectors' capacity or the RayLog objects.
    for (const RayLog& log : rows) n += log.rays.size() * sizeof(RayRecord);
    return n;
}

ViewRays record_view_rays(const Context& context, Matrix3 view, bool silhouette, RowWorkers& workers) {
    const Scene& scene = *context.scene;
    // Matrices apply to column vectors, so the view acts first and the projection second.
    const Matrix3 model_to_screen = context.projection * view;
    ViewRays rays;
    rays.frame = MakeFrame(ProjectSceneBounds(scene, model_to_screen));
    // All rows exist before the workers start: resizing later would invalidate the log pointers
    // they hold.
    rays.rows.resize(rays.frame.height);
    const RowRenderInputs inputs{rays.frame, context, InverseMatrix3(model_to_screen),
                                 NearDepth(scene, model_to_screen), silhouette, ViewLights(context.lights, view)};
    workers.run(static_cast<int>(rays.frame.height), [&](unsigned, int row) {
        RayLog& log = rays.rows[row];
        // Set inside the task, on the thread that renders the row, and cleared afterwards so that
        // later queries on that thread don't land in this row's log.
        set_thread_ray_log(&log);
        RenderRow(inputs, row);
        set_thread_ray_log(nullptr);
        log.rays.shrink_to_fit();
    });
    return rays;
}

std::uint64_t replay_view_rays(RTCScene scene, const ViewRays& rays, RowWorkers& workers,
                               std::vector<double>* row_seconds) {
    using Clock = std::chrono::steady_clock;
    // One slot per row lets the workers count without atomics.
    std::vector<std::uint64_t> row_hits(rays.rows.size());
    if (row_seconds) row_seconds->assign(rays.rows.size(), 0.0);
    workers.run(static_cast<int>(rays.rows.size()), [&](unsigned, int row) {
        const auto start = Clock::now();
        row_hits[row] = replay_row(scene, rays.rows[row]);
        if (row_seconds) (*row_seconds)[row] = std::chrono::duration<double>(Clock::now() - start).count();
    });
    std::uint64_t hits = 0;
    for (std::uint64_t h : row_hits) hits += h;
    return hits;
}

double schedule_efficiency(const std::vector<double>& row_seconds, unsigned workers, unsigned pieces) {
    // Finish times of the threads; the earliest free one takes the next piece.
    std::priority_queue<double, std::vector<double>, std::greater<double>> free_at;
    // All threads start free at time zero. At least one is needed if there are rows, since top()
    // on an empty queue is undefined.
    for (unsigned w = 0; w < workers; ++w) free_at.push(0.0);
    double total = 0.0, makespan = 0.0;
    for (double row : row_seconds) {
        for (unsigned p = 0; p < pieces; ++p) {
            const double finish = free_at.top() + row / pieces;
            free_at.pop();
            free_at.push(finish);
            // The last piece handed out need not finish last, so the maximum is kept throughout.
            makespan = std::max(makespan, finish);
        }
        total += row;
    }
    // Busy time over available time. Rows of 1, 1 and 2 on two workers finish at 3, giving 4 / (2
    // * 3) = 0.67; with two pieces each they finish at 2, giving 1. No rows, or rows of zero cost,
    // also give 1 rather than 0 / 0.
    return makespan > 0.0 ? total / (workers * makespan) : 1.0;
}

}  // namespace VantorGen::bench
