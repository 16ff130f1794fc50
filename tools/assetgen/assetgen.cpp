// Draws the launcher's built-in pictures: one background per catalogue game plus the window
// and tray icons. Everything comes from fixed seeds and plain arithmetic, so with the same
// toolchain a rerun reproduces the committed files byte for byte, and the pictures are tweaked
// here rather than in a paint program.
//
//   zumbra-assetgen <output folder>

#include <stb/stb_image_write.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/text/path_text.h"

namespace {

// Paints three backgrounds and two icons in memory and writes them as JPEG and PNG through
// stb_image_write. Each background starts as a vertical gradient on a canvas of float colours and
// gains its layers from back to front, so the order of calls decides what covers what. Stars and
// dither draw from a seeded generator, while hills and clouds use noise hashed from position. A
// finished canvas is dithered down to bytes; icons skip the canvas and are supersampled straight
// to RGBA. A failed write doesn't stop the remaining pictures, but it does set the exit code.
constexpr int kBackgroundWidth = 1100;
constexpr int kBackgroundHeight = 620;
constexpr int kJpegQuality = 88;
constexpr float kPi = 3.14159265358979f;

// ---- small maths ---------------------------------------------------------------------------

struct Rgb {
    // Channels nominally run from 0 to 1, but nothing here enforces it. A star's tint plus its
    // warm shift can pass 1, so screen clamps its light and quantise clamps what it stores.
    float r = 0, g = 0, b = 0;
};

Rgb operator*(Rgb a, float k) {
    return {a.r * k, a.g * k, a.b * k};
}

Rgb rgb8(int r, int g, int b) {
    return {r / 255.0f, g / 255.0f, b / 255.0f};
}

float clamp01(float v) {
    return std::clamp(v, 0.0f, 1.0f);
}
// t is not clamped, so a value outside 0 to 1 extrapolates past the two ends.
float mixf(float a, float b, float t) {
    return a + (b - a) * t;
}
Rgb mix(Rgb a, Rgb b, float t) {
    return {mixf(a.r, b.r, t), mixf(a.g, b.g, t), mixf(a.b, b.b, t)};
}

float smoothstep(float e0, float e1, float x) {
    const float t = clamp01((x - e0) / (e1 - e0));
    return t * t * (3.0f - 2.0f * t);
}

// Screen blend keeps bright light from clipping into flat white patches.
Rgb screen(Rgb base, Rgb light) {
    // Base 0.8 under light 0.5 gives 1 - 0.2 * 0.5 = 0.9, where plain addition would reach 1.3.
    return {1.0f - (1.0f - base.r) * (1.0f - clamp01(light.r)),
            1.0f - (1.0f - base.g) * (1.0f - clamp01(light.g)),
            1.0f - (1.0f - base.b) * (1.0f - clamp01(light.b))};
}

// A gradient needs its stops in rising order of position and no two at the same place, because the
// gap between neighbours is a divisor.
struct Stop {
    float at;
    Rgb colour;
};

// Piecewise gradient with smoothed joins so the stops don't show as visible kinks.
Rgb gradient(const std::vector<Stop>& stops, float t) {
    // The list must hold at least one stop. Positions outside the stops keep the nearest end
    // colour, so a sky whose last stop is at 0.64 stays flat below that height.
    if (t <= stops.front().at) return stops.front().colour;
    for (std::size_t i = 1; i < stops.size(); ++i) {
        if (t <= stops[i].at) {
            // In the amber sky, t = 0.32 lies between the stops at 0.22 and 0.42, so u is 0.5 and
            // the red channel lands midway between 92 and 176, at 134.
            const float u = (t - stops[i - 1].at) / (stops[i].at - stops[i - 1].at);
            return mix(stops[i - 1].colour, stops[i].colour, smoothstep(0.0f, 1.0f, u));
        }
    }
    return stops.back().colour;
}

// Deterministic PRNG (splitmix64): the same seed always draws the same stars.
class Rng {
  public:
    explicit Rng(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        // The state only ever moves by this fixed odd step, with unsigned wraparound, and the
        // mixing works on a copy. It therefore passes through all 2^64 states before repeating,
        // whatever the seed, zero included.
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Keeps the top 24 bits, as many as a float holds exactly, so the result can't round up to 1.
    // The largest value is 16777215 / 16777216.
    float uniform() { return static_cast<float>(next() >> 40) / static_cast<float>(1u << 24); }
    float range(float lo, float hi) { return lo + (hi - lo) * uniform(); }

  private:
    std::uint64_t state_;
};

// Unlike Rng this keeps no state: a lattice point and seed give the same value in whatever order
// pixels are visited. Neighbouring noise cells rely on that to agree at their shared corners. The
// unsigned cast gives negative positions a defined wraparound.
float hash_unit(std::int64_t x, std::uint32_t seed) {
    std::uint64_t h =
        static_cast<std::uint64_t>(x) * 0x9E3779B97F4A7C15ull + seed * 0xD1B54A32D192ED03ull;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    return static_cast<float>(h >> 40) / static_cast<float>(1u << 24);
}

float value_noise1(float x, std::uint32_t seed) {
    // Rounding down rather than towards zero keeps the fraction t within 0 to 1 for negative x as
    // well, so the cells stay continuous across zero.
    const float fl = std::floor(x);
    const auto i = static_cast<std::int64_t>(fl);
    const float t = x - fl;
    // This fade has zero slope and zero curvature at both ends, so ridge lines built from it show
    // no kinks where cells meet. Halfway through a cell it gives 0.125 * 4 = 0.5, the plain
    // average of the two ends.
    const float s = t * t * t * (t * (t * 6 - 15) + 10);
    return mixf(hash_unit(i, seed), hash_unit(i + 1, seed), s) * 2.0f - 1.0f;
}

// Adds octaves of finer and weaker noise, each with its own seed so that they don't repeat one
// another. Dividing by the summed amplitudes (1.75 for three octaves at gain 0.5) keeps the result
// within -1 to 1. At least one octave is needed, or this divides zero by zero.
float fbm1(float x, std::uint32_t seed, int octaves, float gain = 0.5f) {
    float sum = 0, amp = 1, norm = 0;
    for (int o = 0; o < octaves; ++o) {
        sum += amp * value_noise1(x, seed + static_cast<std::uint32_t>(o) * 101u);
        norm += amp;
        amp *= gain;
        x *= 2.03f;
    }
    return sum / norm;
}

float value_noise2(float x, float y, std::uint32_t seed) {
    const float fx = std::floor(x), fy = std::floor(y);
    const auto ix = static_cast<std::int64_t>(fx), iy = static_cast<std::int64_t>(fy);
    const float tx = x - fx, ty = y - fy;
    const float sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
    auto at = [&](std::int64_t a, std::int64_t b) {
        // Multiplication binds tighter than xor, so each coordinate is scaled by its own factor
        // before the two are combined. Without different factors, the corners (1, 2) and (2, 1)
        // would share a value.
        return hash_unit(a * 73856093ll ^ b * 19349663ll, seed);
    };
    const float top = mixf(at(ix, iy), at(ix + 1, iy), sx);
    const float bottom = mixf(at(ix, iy + 1), at(ix + 1, iy + 1), sx);
    return mixf(top, bottom, sy) * 2.0f - 1.0f;
}

float fbm2(float x, float y, std::uint32_t seed, int octaves) {
    float sum = 0, amp = 1, norm = 0;
    for (int o = 0; o < octaves; ++o) {
        sum += amp * value_noise2(x, y, seed + static_cast<std::uint32_t>(o) * 131u);
        norm += amp;
        amp *= 0.5f;
        // The offsets move each octave's origin. With scaling alone, every octave would have a
        // lattice corner at (0, 0) and their grids would line up there.
        x = x * 2.01f + 17.3f;
        y = y * 2.01f + 5.9f;
    }
    return sum / norm;
}

// ---- canvas ----------------------------------------------------------------------------------

struct Canvas {
    int w, h;
    // Rows are stored from the top down, each from left to right.
    std::vector<Rgb> px;
    Canvas(int width, int height)
        : w(width), h(height), px(static_cast<std::size_t>(width) * height) {}
    // Does no bounds check, so code that computes positions itself, as add_stars does, has to clip
    // first.
    Rgb& at(int x, int y) { return px[static_cast<std::size_t>(y) * w + x]; }

    // The callback receives pixel centres, so the first column is x = 0.5. The drawing helpers
    // measure their distances from the same centres, which keeps edges aligned between layers.
    void fill(const std::function<Rgb(float, float)>& f) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) at(x, y) = f(x + 0.5f, y + 0.5f);
    }
    void shade(const std::function<Rgb(Rgb, float, float)>& f) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) at(x, y) = f(at(x, y), x + 0.5f, y + 0.5f);
    }
};

// A silhouette bounded above by `ridge(x)` (pixels from the top). Coverage uses the distance to
// the ridge line rather than the vertical gap so steep flanks stay as smooth as gentle ones.
// `body(x, y, depth)` colours the inside; depth is how far below the ridge the pixel lies.
void draw_ridge(Canvas& c, const std::function<float(float)>& ridge,
                const std::function<Rgb(float, float, float)>& body) {
    for (int x = 0; x < c.w; ++x) {
        const float fx = x + 0.5f;
        const float top = ridge(fx);
        const float slope = (ridge(fx + 0.5f) - ridge(fx - 0.5f));
        // The cosine of the slope's angle turns a vertical gap into a distance from the line. On a
        // 45 degree flank the slope is 1, the scale about 0.71, and a gap of one pixel counts as
        // 0.71.
        const float scale = 1.0f / std::sqrt(1.0f + slope * slope);
        // Starts just above the ridge to leave room for its soft edge while skipping the open sky.
        // The lower bound of 0 matters when a ridge rises beyond the top of the canvas.
        const int first = std::max(0, static_cast<int>(std::floor(top - 2.0f)));
        for (int y = first; y < c.h; ++y) {
            const float fy = y + 0.5f;
            // A pixel centre exactly on the line is half covered. On flat ground, a quarter pixel
            // below it gives 0.75.
            const float cover = clamp01((fy - top) * scale + 0.5f);
            if (cover <= 0.0f) continue;
            // In the soft edge above the line the depth passed to body is slightly negative, so a
            // body function must accept that.
            c.at(x, y) = mix(c.at(x, y), body(fx, fy, fy - top), cover);
        }
    }
}

void draw_disc(Canvas& c, float cx, float cy, float radius, Rgb colour, float alpha = 1.0f) {
    for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) {
            const float d = std::hypot(x + 0.5f - cx, y + 0.5f - cy);
            // The edge is one pixel wide and centred on the radius: for radius 20, a distance of
            // 19.5 is fully covered and 20.5 not at all.
            const float cover = clamp01(radius - d + 0.5f) * alpha;
            if (cover > 0) c.at(x, y) = mix(c.at(x, y), colour, cover);
        }
}

void add_glow(Canvas& c, float cx, float cy, float radius, Rgb colour, float strength) {
    c.shade([&](Rgb base, float x, float y) {
        // The radius sets a scale, not a limit: at that distance the light still has about 37
        // percent of its strength and then fades smoothly.
        const float d = std::hypot(x - cx, y - cy) / radius;
        return screen(base, colour * (strength * std::exp(-d * d)));
    });
}

// Stars as tiny gaussian points; `visible(x, y)` fades them towards the horizon glow.
void add_stars(Canvas& c, std::uint64_t seed, int count, float max_y, Rgb tint,
               const std::function<float(float, float)>& visible) {
    Rng rng(seed);
    for (int i = 0; i < count; ++i) {
        // Each star takes five draws in a fixed order, one per statement. Adding, removing or
        // swapping a draw changes the stars that follow it.
        const float sx = rng.range(0, static_cast<float>(c.w));
        const float sy = rng.range(0, max_y);
        const float size = rng.uniform();
        // Cubing the draw makes large stars rare: 0.5 gives a radius of about 0.59 pixels, while
        // only values near 1 approach 1.55.
        const float radius = 0.45f + 1.1f * size * size * size;
        const float bright = (0.25f + 0.75f * rng.uniform()) * visible(sx, sy);
        const float warm = rng.range(-0.15f, 0.15f);
        const Rgb colour = {tint.r + warm, tint.g, tint.b - warm};
        // At three radii the gaussian has fallen to exp(-9), about 0.0001, far less than one 8-bit
        // step, so cutting it off there leaves no visible square.
        const int reach = static_cast<int>(std::ceil(radius * 3.0f));
        for (int y = static_cast<int>(sy) - reach; y <= static_cast<int>(sy) + reach; ++y)
            for (int x = static_cast<int>(sx) - reach; x <= static_cast<int>(sx) + reach; ++x) {
                if (x < 0 || y < 0 || x >= c.w || y >= c.h) continue;
                const float dx = x + 0.5f - sx, dy = y + 0.5f - sy;
                const float k = std::exp(-(dx * dx + dy * dy) / (radius * radius)) * bright;
                c.at(x, y) = screen(c.at(x, y), colour * k);
            }
    }
}

// Triangular dither before rounding to 8 bits hides banding in the long, slow gradients.
std::vector<std::uint8_t> quantise(const Canvas& c, std::uint64_t seed) {
    Rng rng(seed);
    std::vector<std::uint8_t> out(c.px.size() * 3);
    for (std::size_t i = 0; i < c.px.size(); ++i) {
        const std::array<float, 3> ch = {c.px[i].r, c.px[i].g, c.px[i].b};
        for (int k = 0; k < 3; ++k) {
            // The difference of two uniform draws lies between -1 and 1, is densest near 0 and
            // averages 0, so the dither doesn't shift the overall brightness.
            const float noise = rng.uniform() - rng.uniform();
            const float v = clamp01(ch[k]) * 255.0f + noise;
            // Clamping comes after the noise because noise can leave the byte range: 255 plus 0.9
            // rounds to 256, which the cast alone would wrap to 0.
            out[i * 3 + k] = static_cast<std::uint8_t>(std::clamp(std::lround(v), 0l, 255l));
        }
    }
    return out;
}

// ---- backgrounds -----------------------------------------------------------------------------

// Warm amber dusk: a low sun behind receding ranges of soft hills.
Canvas paint_kestro() {
    Canvas c(kBackgroundWidth, kBackgroundHeight);
    const float W = static_cast<float>(c.w), H = static_cast<float>(c.h);
    const float sun_x = 0.66f * W, sun_y = 0.47f * H;

    const std::vector<Stop> sky = {{0.00f, rgb8(38, 16, 30)},
                                   {0.22f, rgb8(92, 34, 42)},
                                   {0.42f, rgb8(176, 72, 46)},
                                   {0.56f, rgb8(232, 136, 62)},
                                   {0.64f, rgb8(252, 190, 104)}};
    c.fill([&](float, float y) { return gradient(sky, y / H); });

    // Long, thin cloud bands lit from below by the sun.
    c.shade([&](Rgb base, float x, float y) {
        // Dividing x by 260 but y by 26 stretches the noise ten times wider than it is tall, which
        // turns blobs into bands.
        const float n = fbm2(x / 260.0f, y / 26.0f, 7u, 5);
        // Three factors must all be high for a cloud to show: the noise itself, a fade-in between
        // 8 and 22 percent of the height, and a fade-out between 40 and 52 percent. Clouds thus
        // stay off the top edge and the horizon.
        const float band = smoothstep(0.05f, 0.45f, n) * smoothstep(0.08f, 0.22f, y / H) *
                           (1.0f - smoothstep(0.40f, 0.52f, y / H));
        const float lit = 0.55f + 0.45f * std::exp(-std::pow((x - sun_x) / (0.45f * W), 2.0f));
        return mix(base, mix(rgb8(120, 44, 52), rgb8(255, 150, 96), lit), band * 0.38f);
    });

    // A wide, weak glow and a tight, strong one together give a bright core with a long falloff.
    // The disc follows them so its face keeps its own colour, and precedes the hills so they can
    // cover it.
    add_glow(c, sun_x, sun_y, 0.42f * H, rgb8(255, 150, 70), 0.55f);
    add_glow(c, sun_x, sun_y, 0.13f * H, rgb8(255, 214, 140), 0.75f);
    draw_disc(c, sun_x, sun_y, 44.0f, rgb8(255, 236, 190));

    struct Range {
        float base, amp, freq;
        std::uint32_t seed;
        Rgb colour;
        float haze;
    };
    // Ordered from far to near, because each range is painted over the ones before it. Going down
    // the list the base sits lower on the canvas, the colour darkens and the haze thins.
    const std::array<Range, 4> ranges = {{
        {0.55f, 0.10f, 1.0f / 260.0f, 11u, rgb8(196, 102, 72), 0.55f},
        {0.61f, 0.09f, 1.0f / 210.0f, 23u, rgb8(140, 62, 52), 0.40f},
        {0.68f, 0.08f, 1.0f / 170.0f, 37u, rgb8(82, 34, 38), 0.25f},
        {0.77f, 0.06f, 1.0f / 140.0f, 41u, rgb8(34, 16, 22), 0.10f},
    }};
    const Rgb haze = rgb8(246, 164, 96);
    for (const Range& r : ranges) {
        auto ridge = [&](float x) {
            // The height is subtracted because y grows downwards. With zero noise the first range
            // sits at 620 * (0.55 - 0.10 * 0.55), about 307 pixels from the top.
            return H * (r.base - r.amp * (0.55f + 0.75f * fbm1(x * r.freq, r.seed, 5)));
        };
        draw_ridge(c, ridge, [&](float, float, float depth) {
            // Haze pools at the foot of each range, the crest stays crisp against the sky.
            const float fog = r.haze * (0.35f + 0.65f * smoothstep(0.0f, 0.12f * H, depth));
            // For the farthest range the share of haze colour grows from 0.55 * 0.35 * 0.55, about
            // 0.11, at the crest to about 0.30 at the foot.
            return mix(r.colour, haze, fog * 0.55f);
        });
    }
    // Applied after the ranges so the hills darken along with everything else, up to 70 percent at
    // the bottom edge.
    c.shade([&](Rgb base, float, float y) {
        return mix(base, rgb8(18, 8, 12), smoothstep(0.78f, 1.0f, y / H) * 0.7f);
    });
    return c;
}

// Cold teal night: an aurora ribbon above snow-capped peaks, mist settling in the valleys.
Canvas paint_varnik() {
    Canvas c(kBackgroundWidth, kBackgroundHeight);
    const float W = static_cast<float>(c.w), H = static_cast<float>(c.h);
    const float moon_x = 0.17f * W, moon_y = 0.17f * H;

    const std::vector<Stop> sky = {{0.00f, rgb8(4, 10, 24)},
                                   {0.25f, rgb8(8, 26, 48)},
                                   {0.45f, rgb8(16, 58, 82)},
                                   {0.56f, rgb8(52, 118, 132)},
                                   {0.62f, rgb8(104, 170, 176)}};
    c.fill([&](float, float y) { return gradient(sky, y / H); });

    // Stars are placed down to 55 percent of the height but have faded out by 48 percent. The
    // lowest ones add nothing yet still use their draws. They go in before the moon, whose disc
    // then covers any behind it.
    add_stars(c, 0x5EEDu, 240, 0.55f * H, rgb8(210, 235, 255),
              [&](float, float y) { return 1.0f - smoothstep(0.12f * H, 0.48f * H, y); });

    // Aurora: a folded ribbon, brightest along its lower hem, rays fading upwards. It drifts
    // diagonally so its hem never reads as another horizon.
    c.shade([&](Rgb base, float x, float y) {
        const float u = x / W;
        // The height of the ribbon's lower edge. It drops by 0.26 of the canvas height from left
        // to right, with a sine for the broad folds and a little noise to roughen them.
        const float hem = H * (0.19f + 0.26f * u + 0.05f * std::sin(u * 2.0f * kPi * 1.6f + 0.8f) +
                               0.025f * fbm1(x / 120.0f, 5u, 3));
        const float above = hem - y;
        // This factor is 1 above the hem and fades within about 12 pixels beneath it; the next is
        // 1 beneath the hem and fades upwards. Their product therefore peaks on the hem itself.
        const float below = std::exp(-std::pow(std::max(0.0f, -above) / 12.0f, 2.0f));
        const float rise = std::exp(-std::max(0.0f, above) / (0.11f * H));
        // Dividing x by 7 makes the noise change quickly sideways, and the small y term makes the
        // rays lean. The result stays between 0.45 and 1, so the ribbon never breaks up
        // completely.
        const float rays =
            0.45f + 0.55f * smoothstep(-0.6f, 0.7f, fbm1(x / 7.0f + 0.015f * y, 9u, 3));
        const float span =
            smoothstep(0.22f * W, 0.50f * W, x) * (1.0f - smoothstep(0.86f * W, 1.0f * W, x));
        // Diffuse light spilling below the hem keeps it from reading as a dark hill.
        const float veil = std::exp(-std::pow(std::max(0.0f, -above) / (0.13f * H), 2.0f)) * 0.30f;
        const float k = (below * rise * rays + veil) * span;
        const Rgb colour =
            mix(rgb8(70, 240, 190), rgb8(80, 110, 230), clamp01(above / (0.20f * H)));
        return screen(base, colour * (0.60f * k));
    });

    add_glow(c, moon_x, moon_y, 0.15f * H, rgb8(150, 200, 230), 0.30f);
    draw_disc(c, moon_x, moon_y, 20.0f, rgb8(228, 242, 248));

    struct Range {
        float base, amp, freq;
        std::uint32_t seed;
        Rgb rock, snow_lit, snow_shade;
        float mist;
    };
    const std::array<Range, 3> ranges = {{
        {0.60f, 0.24f, 1.0f / 300.0f, 71u, rgb8(58, 104, 122), rgb8(196, 226, 232),
         rgb8(110, 156, 174), 0.50f},
        {0.68f, 0.17f, 1.0f / 210.0f, 83u, rgb8(24, 52, 70), rgb8(140, 182, 198),
         rgb8(62, 100, 122), 0.30f},
        {0.78f, 0.10f, 1.0f / 150.0f, 97u, rgb8(8, 18, 28), rgb8(54, 84, 100), rgb8(22, 40, 54),
         0.12f},
    }};
    const Rgb mist = rgb8(104, 160, 170);
    for (const Range& r : ranges) {
        // Ridged noise gives sharp summits and sweeping saddles.
        auto ridge = [&](float x) {
            // The noise crosses zero at many places, and folding it with the absolute value turns
            // each crossing into a summit of height 1. Squaring widens the valleys: noise of 0.5
            // leaves only a quarter of the amplitude.
            const float n = 1.0f - std::fabs(fbm1(x * r.freq, r.seed, 5, 0.42f));
            return H * (r.base - r.amp * n * n);
        };
        // Snow reaches further down the higher a summit rises above the snow line, so every
        // cap is a scaled echo of its own peak.
        const float snowline = H * (r.base - r.amp * 0.45f);
        draw_ridge(c, ridge, [&](float x, float, float depth) {
            const float top = ridge(x);
            // In the farthest range a full-height summit stands 0.55 * 0.24 * 620, about 82
            // pixels, above the snow line, so its cap reaches about 57 pixels down. Ridges below
            // the line get only the noise term, at most 4 pixels.
            const float reach =
                std::max(0.0f, snowline - top) * 0.7f + 4.0f * fbm1(x / 9.0f, r.seed + 7u, 2);
            // The edges are in falling order, so snow is full near the crest and gone 1.5 pixels
            // past its reach.
            const float snow = smoothstep(reach + 1.5f, reach - 1.5f, depth);
            // Faces turned towards the moon (the ground rising to the right) catch its light; the
            // split leans with depth like a shadow cast by the summit.
            const float slope =
                (ridge(x + 6.0f + 0.45f * depth) - ridge(x - 6.0f + 0.45f * depth)) / 12.0f;
            const float lit = smoothstep(-0.10f, 0.25f, slope);
            Rgb colour = mix(r.rock, mix(r.snow_shade, r.snow_lit, lit), snow);
            // Blended over rock and snow alike, and absent for the first 3 percent of the height
            // below the ridge, so summits keep their contrast.
            const float fog = r.mist * smoothstep(0.03f * H, 0.14f * H, depth);
            return mix(colour, mist, fog);
        });
    }
    c.shade([&](Rgb base, float, float y) {
        return mix(base, rgb8(4, 10, 16), smoothstep(0.80f, 1.0f, y / H) * 0.7f);
    });
    return c;
}

// Violet night over dunes: a ringed planet, a faint nebula and a dense starfield.
Canvas paint_olumbra() {
    Canvas c(kBackgroundWidth, kBackgroundHeight);
    const float W = static_cast<float>(c.w), H = static_cast<float>(c.h);

    const std::vector<Stop> sky = {{0.00f, rgb8(10, 4, 24)},
                                   {0.25f, rgb8(34, 12, 62)},
                                   {0.45f, rgb8(86, 24, 104)},
                                   {0.58f, rgb8(170, 52, 132)},
                                   {0.66f, rgb8(236, 110, 150)}};
    c.fill([&](float, float y) { return gradient(sky, y / H); });

    c.shade([&](Rgb base, float x, float y) {
        // Two independent noise fields: n decides where the nebula shows, m which of its two
        // colours prevails there.
        const float n = fbm2(x / 180.0f, y / 120.0f, 313u, 5);
        const float m = fbm2(x / 90.0f + 40.0f, y / 70.0f, 317u, 4);
        const float cloud = smoothstep(-0.05f, 0.55f, n) * (1.0f - smoothstep(0.30f, 0.55f, y / H));
        const Rgb colour = mix(rgb8(120, 50, 190), rgb8(230, 70, 170), smoothstep(-0.3f, 0.4f, m));
        return screen(base, colour * (0.34f * cloud));
    });

    add_stars(c, 0x0B1Au, 520, 0.62f * H, rgb8(240, 225, 255),
              [&](float, float y) { return 1.0f - smoothstep(0.30f * H, 0.58f * H, y); });

    // Planet with a tilted ring; the near half of the ring passes in front of the disc.
    const float px = 0.72f * W, py = 0.27f * H, pr = 78.0f;
    const float tilt = -0.32f, squash = 0.26f;
    // Undoes the ring's tilt, then stretches the short axis by 1 / 0.26, so the tilted ellipse
    // becomes a circle and one radius test is enough. Returns the ring's opacity and reports the
    // lower half as the one in front.
    auto ring_at = [&](float x, float y, bool& in_front) {
        const float dx = x - px, dy = y - py;
        const float u = dx * std::cos(tilt) + dy * std::sin(tilt);
        const float v = (-dx * std::sin(tilt) + dy * std::cos(tilt)) / squash;
        in_front = v > 0.0f;
        const float r = std::hypot(u, v);
        // The ring spans radii from about 112 to 156. Along its short axis the inner edge lies
        // only 0.26 * 112, about 29 pixels, from the centre, well inside the 78 pixel planet, so
        // the two really do overlap.
        const float band = smoothstep(112.0f, 116.0f, r) * (1.0f - smoothstep(150.0f, 156.0f, r));
        const float gap =
            1.0f - 0.6f * smoothstep(128.0f, 130.0f, r) * (1.0f - smoothstep(133.0f, 135.0f, r));
        return band * gap;
    };
    add_glow(c, px, py, 1.9f * pr, rgb8(220, 90, 200), 0.35f);
    c.shade([&](Rgb base, float x, float y) {
        bool front = false;
        const float ring = ring_at(x, y, front);
        const Rgb ring_colour = rgb8(236, 170, 222);
        // The far half is blended before the planet, which then covers it; the near half is
        // blended after. Doing all three in one pass spares a separate mask.
        if (!front) base = mix(base, ring_colour, ring * 0.55f);
        const float dx = x - px, dy = y - py;
        const float d = std::hypot(dx, dy);
        const float cover = clamp01(pr - d + 0.5f);
        if (cover > 0) {
            // Lit from the lower left by the horizon glow; soft terminator towards the upper right.
            const float nx = dx / pr, ny = dy / pr;
            // At the centre of the disc the sum is 0.15, which gives a light of about 0.26. The
            // lower left rim reaches full light and the upper right rim none.
            const float light = smoothstep(-0.25f, 0.95f, -0.62f * nx + 0.55f * ny + 0.15f);
            const float stripes = 0.06f * std::sin((dy + 0.35f * dx) / 7.0f) * light;
            Rgb body = mix(rgb8(30, 10, 52), rgb8(250, 140, 196), light);
            body = body * (1.0f + stripes);
            base = mix(base, body, cover);
        }
        if (front) base = mix(base, ring_colour, ring * 0.70f);
        return base;
    });

    struct Dune {
        // base and amp are fractions of the canvas height, wave is the length of one dune in
        // pixels, and phase shifts the pattern by a fraction of a wave.
        float base, amp, wave, phase;
        std::uint32_t seed;
        Rgb lit, shadow, rim;
    };
    const std::array<Dune, 3> dunes = {{
        {0.63f, 0.060f, 520.0f, 0.15f, 501u, rgb8(150, 56, 124), rgb8(70, 22, 80),
         rgb8(255, 160, 205)},
        {0.72f, 0.070f, 430.0f, 0.55f, 503u, rgb8(88, 28, 92), rgb8(36, 10, 48),
         rgb8(236, 116, 184)},
        {0.84f, 0.070f, 380.0f, 0.85f, 507u, rgb8(40, 12, 50), rgb8(14, 4, 20), rgb8(168, 70, 150)},
    }};
    constexpr float kCrest = 0.68f;  // where along each wave the crest sits
    for (const Dune& d : dunes) {
        // Wind-built profile: a long gentle windward rise, a sharp crest, then a steep slip face.
        auto phase_at = [&](float x) {
            // The noise bends the spacing so the dunes don't repeat evenly. For the first row with
            // zero noise, x = 260 gives 260 / 520 + 0.15 = 0.65, just short of the crest at 0.68.
            const float p = x / d.wave + d.phase + 0.12f * fbm1(x / 260.0f, d.seed, 2);
            return p - std::floor(p);
        };
        auto profile = [&](float p) {
            // Rises from 0 to 1 over the first 68 percent of the wave and falls back over the
            // rest. Both ends are 0, so the ridge has no jump where the phase wraps.
            return p < kCrest ? smoothstep(0.0f, kCrest, p) : 1.0f - smoothstep(kCrest, 1.0f, p);
        };
        auto ridge = [&](float x) {
            return H * (d.base - d.amp * profile(phase_at(x)) -
                        0.015f * fbm1(x / 170.0f, d.seed + 3u, 3));
        };
        draw_ridge(c, ridge, [&](float x, float, float depth) {
            // The slip face's shadow boundary runs down and back from the crest.
            const float p = phase_at(x + 0.9f * depth);
            const float shade =
                smoothstep(kCrest - 0.01f, kCrest + 0.02f, p) * (1.0f - smoothstep(0.97f, 1.0f, p));
            const float fall = smoothstep(0.0f, 0.12f * H, depth);
            Rgb colour = mix(mix(d.lit, d.shadow, 0.35f * fall), d.shadow, shade);
            // The bright rim loses about two thirds of its strength every 1.6 pixels of depth and
            // is weakened to 40 percent in full shadow.
            const float rim = std::exp(-depth / 1.6f) * (1.0f - 0.6f * shade);
            return mix(colour, d.rim, rim * 0.8f);
        });
    }
    c.shade([&](Rgb base, float, float y) {
        return mix(base, rgb8(8, 3, 12), smoothstep(0.84f, 1.0f, y / H) * 0.6f);
    });
    return c;
}

// ---- icons -----------------------------------------------------------------------------------

struct Point {
    float x, y;
};

bool inside_polygon(const std::vector<Point>& poly, float x, float y) {
    bool in = false;
    for (std::size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
        const Point a = poly[i], b = poly[j];
        // Flips the answer at each edge crossed by a ray running right from the point. The first
        // test passes only if the ends lie on different sides of y, so the division never meets a
        // horizontal edge, and a vertex shared by two edges isn't counted twice.
        if ((a.y > y) != (b.y > y) && x < (b.x - a.x) * (y - a.y) / (b.y - a.y) + a.x) in = !in;
    }
    return in;
}

float rounded_rect_distance(float x, float y, float x0, float y0, float x1, float y1,
                            float radius) {
    const float cx = (x0 + x1) * 0.5f, cy = (y0 + y1) * 0.5f;
    // The half sizes are shrunk by the radius and the radius is subtracted again at the end, which
    // is what rounds the corners. The result is negative inside: at the centre of the large badge
    // it is -66 - 56 = -122, the distance to the nearest side.
    const float hx = (x1 - x0) * 0.5f - radius, hy = (y1 - y0) * 0.5f - radius;
    const float qx = std::fabs(x - cx) - hx, qy = std::fabs(y - cy) - hy;
    const float outside = std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f));
    return outside + std::min(std::max(qx, qy), 0.0f) - radius;
}

struct IconStyle {
    int size;
    float inset;                // badge margin, pixels
    float corner;               // badge corner radius, pixels
    float border;               // inner accent stroke width, pixels (0 = none)
    std::vector<Point> emblem;  // polygon in pixels
};

// The emblem: a slanted "Z" whose bar ends are cut parallel to its diagonal, so the three
// strokes read as one folded ribbon. Bars are aligned to whole pixels where it matters.
std::vector<Point> emblem_shape(float s, float left, float right, float top, float bottom,
                                float bar, float slant) {
    const float t0 = top, t1 = top + bar, b0 = bottom - bar, b1 = bottom;
    const float diag = bar * 1.18f;  // horizontal width of the diagonal stroke
    // Shifts points right above the middle and left below it, in proportion to their height. For
    // the large icon, y = 64 moves 0.14 * 64, about 9 pixels, to the right.
    auto at = [&](float x, float y) { return Point{x + slant * (s * 0.5f - y), y}; };
    // The points follow the outline in order, and inside_polygon joins the last to the first.
    // Swapping two would make the outline cross itself and punch holes in the letter.
    return {
        at(left + diag * 0.5f, t0),
        at(right, t0),
        at(right, t1 - bar * 0.15f),
        at(left + diag, b0),
        at(right - diag * 0.5f, b0),
        at(right - diag * 0.5f - bar * 0.6f, b1),
        at(left, b1),
        at(left, b0 + bar * 0.15f),
        at(right - diag, t1),
        at(left + diag * 0.5f - bar * 0.6f, t1),
    };
}

std::vector<std::uint8_t> paint_icon(const IconStyle& st) {
    const int n = st.size;
    const float S = static_cast<float>(n);
    const Rgb accent = rgb8(255, 209, 102);
    const Rgb accent_light = rgb8(255, 226, 150);
    const Rgb accent_deep = rgb8(246, 184, 70);
    const Rgb bg_top = rgb8(44, 42, 56), bg_bottom = rgb8(18, 18, 26);
    constexpr int kSub = 8;  // supersampling per axis

    std::vector<std::uint8_t> out(static_cast<std::size_t>(n) * n * 4);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            float r = 0, g = 0, b = 0, a = 0;
            for (int sy = 0; sy < kSub; ++sy)
                for (int sx = 0; sx < kSub; ++sx) {
                    // Samples sit at the centres of an 8 by 8 grid within the pixel, so edges get
                    // up to 65 levels of coverage.
                    const float fx = x + (sx + 0.5f) / kSub, fy = y + (sy + 0.5f) / kSub;
                    const float d = rounded_rect_distance(fx, fy, st.inset, st.inset, S - st.inset,
                                                          S - st.inset, st.corner);
                    if (d > 0) continue;
                    Rgb colour = mix(bg_top, bg_bottom, fy / S);
                    // A faint warm glow behind the emblem.
                    const float gd = std::hypot(fx - S * 0.5f, fy - S * 0.52f) / (S * 0.42f);
                    colour = screen(colour, accent * (0.16f * std::exp(-gd * gd)));
                    // d is negative inside the badge, so this picks the samples within the
                    // border's width of its edge. The emblem is tested afterwards and would
                    // replace the stroke where they meet.
                    if (st.border > 0 && d > -st.border) colour = mix(colour, accent, 0.35f);
                    if (inside_polygon(st.emblem, fx, fy)) {
                        const float t = fy / S;
                        colour = t < 0.5f ? mix(accent_light, accent, t * 2.0f)
                                          : mix(accent, accent_deep, (t - 0.5f) * 2.0f);
                    }
                    r += colour.r;
                    g += colour.g;
                    b += colour.b;
                    a += 1.0f;
                }
            std::uint8_t* p = &out[(static_cast<std::size_t>(y) * n + x) * 4];
            // A pixel with no covered sample has no colour to average, and dividing by a would be
            // zero by zero.
            if (a == 0) {
                p[0] = p[1] = p[2] = p[3] = 0;
                continue;
            }
            // Colour is averaged over covered samples only (straight, not premultiplied alpha).
            p[0] = static_cast<std::uint8_t>(std::lround(clamp01(r / a) * 255.0f));
            p[1] = static_cast<std::uint8_t>(std::lround(clamp01(g / a) * 255.0f));
            p[2] = static_cast<std::uint8_t>(std::lround(clamp01(b / a) * 255.0f));
            // With 16 of 64 samples covered alpha is 64, while the colour keeps its full
            // brightness instead of being darkened towards black.
            p[3] = static_cast<std::uint8_t>(std::lround(a / (kSub * kSub) * 255.0f));
        }
    return out;
}

// ---- output ----------------------------------------------------------------------------------

bool write_background(const std::filesystem::path& dir, const char* name, const Canvas& c,
                      std::uint64_t seed) {
    const auto bytes = quantise(c, seed);
    const std::string path = zumbra::path_text(dir / name);
    // stb returns zero on failure. The function reports that and returns false rather than
    // exiting, so the caller can go on with the other files.
    if (!stbi_write_jpg(path.c_str(), c.w, c.h, 3, bytes.data(), kJpegQuality)) {
        std::fprintf(stderr, "zumbra-assetgen: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

bool write_icon(const std::filesystem::path& dir, const char* name, const IconStyle& style) {
    const auto bytes = paint_icon(style);
    const std::string path = zumbra::path_text(dir / name);
    // The last argument is the number of bytes per row: four per pixel with no padding, matching
    // how paint_icon packs its result.
    if (!stbi_write_png(path.c_str(), style.size, style.size, 4, bytes.data(), style.size * 4)) {
        std::fprintf(stderr, "zumbra-assetgen: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::error_code ec;
    // A folder that already exists isn't an error here, so the tool can be run again over its own
    // output.
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        std::fprintf(stderr, "zumbra-assetgen: cannot create %s: %s\n",
                     zumbra::path_text(dir).c_str(), ec.message().c_str());
        return 1;
    }
    // A higher zlib level keeps the committed PNGs small; it changes nothing visible.
    stbi_write_png_compression_level = 9;

    bool ok = true;
    // The write stands to the left of the && so it runs even after an earlier failure; with ok
    // first, one failure would skip the remaining pictures.
    ok = write_background(dir, "kestro.jpg", paint_kestro(), 0xA11CEull) && ok;
    ok = write_background(dir, "varnik.jpg", paint_varnik(), 0xB0B0ull) && ok;
    ok = write_background(dir, "olumbra.jpg", paint_olumbra(), 0xC0FFEEull) && ok;

    const IconStyle large{256, 6.0f, 56.0f, 2.0f,
                          emblem_shape(256.0f, 70.0f, 186.0f, 64.0f, 192.0f, 30.0f, 0.14f)};
    // Not a quarter-size copy of the large icon: scaled down, the bar would be 7.5 pixels thick,
    // but here it is 9. The margin is also thinner and the border left out.
    const IconStyle small{64, 1.0f, 14.0f, 0.0f,
                          emblem_shape(64.0f, 14.0f, 50.0f, 13.0f, 51.0f, 9.0f, 0.14f)};
    ok = write_icon(dir, "icon256.png", large) && ok;
    ok = write_icon(dir, "tray64.png", small) && ok;
    return ok ? 0 : 1;
}
