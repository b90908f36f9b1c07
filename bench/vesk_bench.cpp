// The C++ side of the benchmarks: for one workload file, upload against a raw
// Embree build, and for each planned view the view call against the raw cast
// of exactly its rays, side by side at each worker count, plus the sprite
// conversion and the view's peak memory. Prints one JSON object.
//
//   vesk_bench WORKLOAD [--upload] [--seconds S] [--cpu-time] [--profile K] [--isa ISA] [--against-isa ISA]
//              [--view SIZE,MODE,N+N+...]...
//
// SIZE is the frame's larger side in pixels, MODE "shaded" or "silhouette",
// the Ns the worker counts. --seconds is what each side of one figure may
// take (repetitions are chosen from it, median reported). --profile K only
// renders each planned view K times at its first worker count (or, without
// views, uploads the workload K times), measuring nothing, for perf or
// callgrind. --isa forces one of Embree's kernels (sse4.2, avx2, avx512, ...)
// by its device configuration. --cpu-time times by the process's CPU time
// instead of the wall clock (worker counts above one then measure nothing
// useful). --against-isa measures nothing either: it
// renders each view on a second device forcing that kernel and reports where
// the two differ, from the answers to the same queries to the sprite pixels.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/allocation_counter.h"
#include "bench/json_writer.h"
#include "bench/raw_build.h"
#include "bench/view_rays.h"
#include "bench/workload.h"
#include "core/palette/palette.h"
#include "core/palette/sprite.h"
#include "core/render/frame.h"
#include "core/scene/context.h"

namespace VantorGen::bench {

namespace {

// Wall time, or with --cpu-time the CPU time of the whole process: on a
// machine others keep busy, what the view and the raw cast themselves cost.
bool use_cpu_time = false;

double clock_seconds() {
    if (use_cpu_time) {
        timespec t;
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct ViewPlan {
    unsigned size = 128;
    bool silhouette = false;
    std::vector<unsigned> workers;
};

struct Options {
    std::string workload;
    bool upload = false;
    double seconds = 1.0;
    int profile = 0;
    std::string device_config;  // empty: the core's own
    std::string against_config;
    std::vector<ViewPlan> views;
};

constexpr int kMinRepetitions = 3;
constexpr int kMaxRepetitions = 15;
// A larger side of 3 pixels is what an empty scene gets: the margins.
constexpr unsigned kFrameMargins = 3;
// Units per tile at which the extent is measured: small enough that the
// frame is large and its rounding negligible.
constexpr float kProbeUnitsPerTile = 1.0f / 1024.0f;

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, separator);) parts.push_back(part);
    return parts;
}

ViewPlan view_plan(const std::string& text) {
    const auto parts = split(text, ',');
    if (parts.size() != 3 || (parts[1] != "shaded" && parts[1] != "silhouette"))
        throw std::invalid_argument("--view wants SIZE,shaded|silhouette,N+N+...: " + text);
    ViewPlan plan;
    plan.size = static_cast<unsigned>(std::stoul(parts[0]));
    plan.silhouette = parts[1] == "silhouette";
    for (const auto& n : split(parts[2], '+')) plan.workers.push_back(static_cast<unsigned>(std::stoul(n)));
    if (plan.size <= kFrameMargins || plan.workers.empty()) throw std::invalid_argument("bad --view " + text);
    return plan;
}

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto next = [&]() -> std::string {
            if (i + 1 >= argc) throw std::invalid_argument(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--upload")
            options.upload = true;
        else if (arg == "--seconds")
            options.seconds = std::stod(next());
        else if (arg == "--profile")
            options.profile = std::stoi(next());
        else if (arg == "--cpu-time")
            use_cpu_time = true;
        else if (arg == "--isa")
            options.device_config = "isa=" + next();
        else if (arg == "--against-isa")
            options.against_config = "isa=" + next();
        else if (arg == "--view")
            options.views.push_back(view_plan(next()));
        else if (options.workload.empty())
            options.workload = arg;
        else
            throw std::invalid_argument("unexpected argument " + arg);
    }
    if (options.workload.empty()) throw std::invalid_argument("usage: vesk_bench WORKLOAD [options]");
    return options;
}

double seconds_since(double start) { return clock_seconds() - start; }

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// Two timings taken in turns, so that drift of the machine hits both alike.
// Each side returns the seconds it measured itself (set-up left out).
struct Paired {
    double a = 0.0;
    double b = 0.0;
    int repetitions = 0;
};

// A first pair that takes the whole allowance is the figure itself, unless
// `always_median` asks for repetitions anyway.
Paired paired(const std::function<double()>& a, const std::function<double()>& b, double seconds,
              bool always_median = false) {
    std::vector<double> as{a()}, bs{b()};
    const double pair = as[0] + bs[0];
    if (pair < seconds || always_median) {
        // The first pair only warmed up: caches, pages, worker start-up.
        as.clear();
        bs.clear();
        const int n = std::clamp(static_cast<int>(seconds / pair), kMinRepetitions, kMaxRepetitions);
        for (int i = 0; i < n; ++i) {
            as.push_back(a());
            bs.push_back(b());
        }
    }
    return {median(as), median(bs), static_cast<int>(as.size())};
}

double repeated(const std::function<double()>& f, double seconds) {
    const double first = f();
    if (first >= seconds) return first;
    std::vector<double> times;
    const int n = std::clamp(static_cast<int>(seconds / first), kMinRepetitions, kMaxRepetitions);
    for (int i = 0; i < n; ++i) times.push_back(f());
    return median(times);
}

// FNV-1a, 64 bits, as hex.
class Fnv {
public:
    void bytes(const void* data, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) {
            h ^= static_cast<const std::uint8_t*>(data)[i];
            h *= 1099511628211ull;
        }
    }
    template <typename T>
    void value(T v) {
        bytes(&v, sizeof v);  // little-endian on every machine we build for
    }
    std::string hex() const {
        char text[17];
        std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
        return text;
    }

private:
    std::uint64_t h = 1469598103934665603ull;
};

std::string sprite_hash(const Image& image) {
    Fnv h;
    for (std::uint16_t v : {image.width, image.height, std::uint16_t(image.x_offset), std::uint16_t(image.y_offset)})
        h.value(v);
    h.bytes(image.pixels.data(), image.pixels.size());
    return h.hex();
}

// The float frame before the conversion: what the rows computed, exactly.
std::string frame_hash(const RenderFrame& frame) {
    Fnv h;
    for (const PixelSample& p : frame.pixels) {
        h.value(p.color.x);
        h.value(p.color.y);
        h.value(p.color.z);
        h.value(p.flags);
        h.value(p.region);
    }
    return h.hex();
}

std::uint64_t covered_pixels(const RenderFrame& frame) {
    std::uint64_t n = 0;
    for (const PixelSample& p : frame.pixels) n += p.region != kEmptyRegion;
    return n;
}

// The units per tile that make the frame's larger side about `size` pixels.
float units_per_tile_for(const Context& context, const Matrix3& view, unsigned size) {
    const ScreenRect rect =
        ProjectSceneBounds(*context.scene, projection_for_units_per_tile(kProbeUnitsPerTile) * view);
    const auto extent = std::max(rect.right - rect.left, rect.bottom - rect.top) + 1 - kFrameMargins;
    return kProbeUnitsPerTile * static_cast<float>(extent) / static_cast<float>(size - kFrameMargins);
}

// Seconds spent in context_add_model (transform and buffers); the rest of an
// upload is the commit, Embree's build.
double upload(Context& context, const Workload& workload) {
    context_begin_render(context);
    const double start = clock_seconds();
    for (const auto& stored : workload.meshes)
        context_add_model(context, stored->mesh, stored->transform, stored->flags);
    const double adding = seconds_since(start);
    context_finalize_render(context);
    return adding;
}

void measure_upload(Context& context, const Workload& workload, double seconds, JsonWriter& json) {
    const RawTriangles triangles = raw_triangles(workload);
    std::vector<double> adding;
    const auto core = [&] {
        context_end_render(context);  // releasing the last scene is not part of an upload
        const double start = clock_seconds();
        adding.push_back(upload(context, workload));
        return seconds_since(start);
    };
    const auto raw = [&] {
        const double start = clock_seconds();
        RTCScene scene = raw_build(context.device, triangles);
        const double t = seconds_since(start);
        rtcReleaseScene(scene);
        return t;
    };
    // Cheap even for a million triangles, and noisy: always a median.
    const Paired t = paired(core, raw, seconds, true);
    json.begin_object("upload")
        .field("core_ms", t.a * 1e3)
        .field("add_model_ms", median(adding) * 1e3)
        .field("raw_ms", t.b * 1e3)
        .field("ratio", t.a / t.b)
        .field("repetitions", t.repetitions)
        .end_object();
}

class Bench {
public:
    Bench(Context& context, const Workload& workload, double seconds)
        : context(context), workload(workload), seconds(seconds) {}

    void measure_view(const ViewPlan& plan, JsonWriter& json);
    void profile_view(const ViewPlan& plan, int repetitions);

private:
    // Frame, rays and the serial steps; returns the sprite's hash.
    std::string describe(const ViewPlan& plan, float upt, const ViewRays& rays, JsonWriter& json);
    // View against raw cast at each worker count; returns whether every
    // sprite matched `hash`, and the raw cast's row times at one worker.
    bool time_workers(const ViewPlan& plan, const ViewRays& rays, const std::string& hash,
                      std::vector<double>& row_seconds, JsonWriter& json);
    void time_dispatch(unsigned workers, int rows, JsonWriter& json);
    // Peak memory of one view; returns whether its sprite matched `hash`.
    bool measure_memory(const ViewPlan& plan, const std::string& hash, JsonWriter& json);

    RowWorkers& workers(unsigned n) {
        auto& slot = worker_sets[n];
        if (!slot) slot = std::make_unique<RowWorkers>(n);
        return *slot;
    }

    void use_pool(unsigned n) {
        if (context.pool->size() != n) context.pool = std::make_unique<ThreadPool>(n);
    }

    Image render(bool silhouette) {
        return silhouette ? context_render_silhouette(context, workload.view)
                          : context_render_view(context, workload.view);
    }

    Context& context;
    const Workload& workload;
    double seconds;
    std::map<unsigned, std::unique_ptr<RowWorkers>> worker_sets;
};

void Bench::profile_view(const ViewPlan& plan, int repetitions) {
    context.projection = projection_for_units_per_tile(units_per_tile_for(context, workload.view, plan.size));
    use_pool(plan.workers.front());
    for (int i = 0; i < repetitions; ++i) render(plan.silhouette);
}

void Bench::measure_view(const ViewPlan& plan, JsonWriter& json) {
    const float upt = units_per_tile_for(context, workload.view, plan.size);
    context.projection = projection_for_units_per_tile(upt);
    const unsigned most = *std::max_element(plan.workers.begin(), plan.workers.end());
    const ViewRays rays = record_view_rays(context, workload.view, plan.silhouette, workers(most));
    if (rays.unusual() != 0) throw std::runtime_error("the core cast rays the recording does not reproduce");

    json.begin_object();
    const std::string hash = describe(plan, upt, rays, json);
    std::vector<double> row_seconds;
    bool identical = time_workers(plan, rays, hash, row_seconds, json);
    json.begin_array("schedule_efficiency");
    for (unsigned n : plan.workers)
        json.begin_object()
            .field("workers", n)
            .field("rows", schedule_efficiency(row_seconds, n))
            .field("quarter_rows", schedule_efficiency(row_seconds, n, 4))
            .end_object();
    json.end_array();
    time_dispatch(most, static_cast<int>(rays.frame.height), json);
    identical = measure_memory(plan, hash, json) && identical;
    json.field("identical", identical).end_object();
}

std::string Bench::describe(const ViewPlan& plan, float upt, const ViewRays& rays, JsonWriter& json) {
    const auto convert = [&](RenderFrame frame) {
        const double start = clock_seconds();
        const Image image =
            frame_to_image(frame, context.palette, context.dither_mode, context.stability, context.matching);
        return std::make_pair(seconds_since(start), image);
    };
    const std::string hash = sprite_hash(convert(rays.frame).second);
    const double convert_s = repeated([&] { return convert(rays.frame).first; }, seconds / 4);
    // Allocating, filling and freeing the empty frame: serial, like the conversion.
    const auto setup = [&] {
        const double start = clock_seconds();
        MakeFrame(ProjectSceneBounds(*context.scene, context.projection * workload.view));  // freed at once
        return seconds_since(start);
    };
    const double setup_s = repeated(setup, seconds / 4);

    json.field("size", plan.size)
        .field("mode", plan.silhouette ? "silhouette" : "shaded")
        .field("upt", double(upt))
        .field("width", rays.frame.width)
        .field("height", rays.frame.height)
        .field("frame_bytes", std::uint64_t(rays.frame.pixels.size() * sizeof(PixelSample)))
        .field("covered_pixels", covered_pixels(rays.frame))
        .field("intersect_rays", rays.count(RayKind::intersect))
        .field("occluded_rays", rays.count(RayKind::occluded))
        .field("ray_log_bytes", rays.bytes())
        .field("sprite_hash", hash)
        .field("frame_hash", frame_hash(rays.frame))
        .field("convert_ms", convert_s * 1e3)
        .field("frame_setup_ms", setup_s * 1e3);
    return hash;
}

bool Bench::time_workers(const ViewPlan& plan, const ViewRays& rays, const std::string& hash,
                         std::vector<double>& row_seconds, JsonWriter& json) {
    const unsigned most = *std::max_element(plan.workers.begin(), plan.workers.end());
    bool identical = true;
    json.begin_array("workers");
    for (unsigned n : plan.workers) {
        use_pool(n);
        RowWorkers& raw_workers = workers(n);
        const auto view_side = [&] {
            const double start = clock_seconds();
            const Image image = render(plan.silhouette);
            const double t = seconds_since(start);
            identical = identical && sprite_hash(image) == hash;
            return t;
        };
        const auto raw_side = [&] {
            const double start = clock_seconds();
            const std::uint64_t hits =
                replay_view_rays(context.scene->handle, rays, raw_workers, n == 1 ? &row_seconds : nullptr);
            const double t = seconds_since(start);
            if (hits != rays.hits()) throw std::runtime_error("the raw cast found other hits than the view");
            return t;
        };
        json.begin_object().field("workers", n);
        // The raw cast is the limit at one worker and at the most; in between
        // only the view is timed, for its parallel efficiency.
        if (n == plan.workers.front() || n == most) {
            const Paired t = paired(view_side, raw_side, seconds);
            json.field("view_ms", t.a * 1e3)
                .field("raw_ms", t.b * 1e3)
                .field("ratio", t.a / t.b)
                .field("repetitions", t.repetitions);
        } else {
            json.field("view_ms", repeated(view_side, seconds) * 1e3);
        }
        json.end_object();
    }
    json.end_array();
    return identical;
}

// The hand-out alone: every row index once, with nothing to do.
void Bench::time_dispatch(unsigned n, int rows, JsonWriter& json) {
    use_pool(n);
    const auto pool_dispatch = [&] {
        const double start = clock_seconds();
        context.pool->run(rows, [](int) {});
        return seconds_since(start);
    };
    const auto raw_dispatch = [&] {
        const double start = clock_seconds();
        workers(n).run(rows, [](unsigned, int) {});
        return seconds_since(start);
    };
    const Paired t = paired(pool_dispatch, raw_dispatch, seconds / 4, true);
    json.field("pool_dispatch_ms", t.a * 1e3).field("raw_dispatch_ms", t.b * 1e3);
}

bool Bench::measure_memory(const ViewPlan& plan, const std::string& hash, JsonWriter& json) {
    start_allocation_peak();
    const Image image = render(plan.silhouette);
    const AllocationPeak peak = allocation_peak();
    json.field("sprite_width", unsigned(image.width))
        .field("sprite_height", unsigned(image.height))
        .field("peak_extra_bytes", peak.extra_bytes)
        .field("allocations", peak.allocations);
    return sprite_hash(image) == hash;
}

template <typename Same>
std::uint64_t differing_pixels(std::size_t n, Same same) {
    std::uint64_t count = 0;
    for (std::size_t i = 0; i < n; ++i) count += !same(i);
    return count;
}

bool same_sample(const PixelSample& a, const PixelSample& b) {
    return float_bits(a.color.x) == float_bits(b.color.x) && float_bits(a.color.y) == float_bits(b.color.y) &&
           float_bits(a.color.z) == float_bits(b.color.z) && a.flags == b.flags && a.region == b.region;
}

// The view on both contexts, which differ only in their devices: where the
// answers to the same queries differ, and what that does to the frame and
// the sprite.
void compare_view(Context& context, Context& other, const Workload& workload, const ViewPlan& plan,
                  JsonWriter& json) {
    const float upt = units_per_tile_for(context, workload.view, plan.size);
    context.projection = other.projection = projection_for_units_per_tile(upt);
    RowWorkers workers(plan.workers.front());
    ViewRays a = record_view_rays(context, workload.view, plan.silhouette, workers);
    ViewRays b = record_view_rays(other, workload.view, plan.silhouette, workers);
    const AnswerDifferences d = compare_answers(context.scene->handle, other.scene->handle, a);
    const std::uint64_t frame_differing = differing_pixels(
        a.frame.pixels.size(), [&](std::size_t i) { return same_sample(a.frame.pixels[i], b.frame.pixels[i]); });
    // The conversion dithers the frame in place: compared before it.
    const Image ia = frame_to_image(a.frame, context.palette, context.dither_mode, context.stability, context.matching);
    const Image ib = frame_to_image(b.frame, other.palette, other.dither_mode, other.stability, other.matching);
    const bool same_size = ia.pixels.size() == ib.pixels.size();
    json.begin_object()
        .field("size", plan.size)
        .field("mode", plan.silhouette ? "silhouette" : "shaded")
        .field("intersect_queries", d.intersect)
        .field("occluded_queries", d.occluded)
        .field("hit_or_miss", d.hit_or_miss)
        .field("primitive", d.primitive)
        .field("distance", d.distance)
        .field("max_distance_ulps", d.max_distance_ulps)
        .field("barycentrics", d.barycentrics)
        .field("max_barycentric_ulps", d.max_barycentric_ulps)
        .field("normal", d.normal)
        .field("frame_pixels", std::uint64_t(a.frame.pixels.size()))
        .field("frame_pixels_differing", frame_differing)
        .field("sprite_pixels_differing",
               same_size ? differing_pixels(ia.pixels.size(), [&](std::size_t i) { return ia.pixels[i] == ib.pixels[i]; })
                         : std::uint64_t(ia.pixels.size()))
        .field("sprite_hash", sprite_hash(ia))
        .field("against_sprite_hash", sprite_hash(ib))
        .end_object();
}

int compare_devices(const Options& options, const Workload& workload, Context& context) {
    Context other;
    context_init(other, workload.lights, workload.dither_mode, workload.stability, default_palette(), 1.0f,
                 workload.matching);
    // Contexts share the process's device: the other kernel needs one of its own.
    other.device = DeviceOwner{rtcNewDevice(options.against_config.c_str())};
    rtcSetDeviceErrorFunction(other.device, embree_error_handler, other.errors.get());
    upload(other, workload);
    JsonWriter json;
    json.begin_object()
        .field("workload", options.workload)
        .field("device_config", options.device_config)
        .field("against", options.against_config);
    json.begin_array("views");
    for (const ViewPlan& plan : options.views) compare_view(context, other, workload, plan, json);
    json.end_array().end_object();
    std::puts(json.text().c_str());
    return 0;
}

int run(const Options& options) {
    const Workload workload = read_workload(options.workload);
    if (!options.device_config.empty()) set_device_config(options.device_config.c_str());
    Context context;
    context_init(context, workload.lights, workload.dither_mode, workload.stability, default_palette(), 1.0f,
                 workload.matching);

    if (!options.against_config.empty()) {
        upload(context, workload);
        return compare_devices(options, workload, context);
    }
    if (options.profile > 0) {
        for (int i = 0; i < (options.views.empty() ? options.profile : 1); ++i) upload(context, workload);
        Bench bench(context, workload, options.seconds);
        for (const ViewPlan& plan : options.views) bench.profile_view(plan, options.profile);
        return 0;
    }

    JsonWriter json;
    json.begin_object()
        .field("workload", options.workload)
        .field("embree", embree::version_string())
        .field("device_config", options.device_config)
        .field("meshes", std::uint64_t(workload.meshes.size()))
        .field("triangles", workload.triangle_count())
        .field("pool_workers", context.pool->size());
    upload(context, workload);  // warms the device up, and the scene for the views
    if (options.upload) measure_upload(context, workload, options.seconds, json);

    Bench bench(context, workload, options.seconds);
    json.begin_array("views");
    for (const ViewPlan& plan : options.views) bench.measure_view(plan, json);
    json.end_array().end_object();
    std::puts(json.text().c_str());
    return 0;
}

}  // namespace

}  // namespace VantorGen::bench

int main(int argc, char** argv) {
    try {
        return VantorGen::bench::run(VantorGen::bench::parse(argc, argv));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vesk_bench: %s\n", e.what());
        return 1;
    }
}
