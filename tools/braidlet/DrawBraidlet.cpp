// Draws the application's logo, a ring plaited from three ribbons, into a 256 x 128 picture: the
// image in the left square, its mask in the right square (white shows, black hides, grey shows in
// part). The file is a PNG; the program reads it by its content, whatever its name.
//
// Around the ring's centre line each ribbon swings in and out as sin(t) while its depth goes as
// sin(2t), a third of a turn after the ribbon before it: a three-strand plait, each ribbon passing
// over one neighbour and under the other. A whole number of turns closes the ring without a seam.
// Every point takes the ribbon nearest to the viewer, with a thin gap where a ribbon passes under
// another, and a soft shadow below.

#include <QGuiApplication>
#include <QImage>
#include <QPointF>
#include <QTextStream>
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace {

constexpr double Pi = std::numbers::pi;
constexpr int Side = 128;
constexpr int Samples = 5;                 // samples per pixel along each axis
constexpr double Radius = 7.0;             // half the width of a ribbon
constexpr double Gap = 1.5;                // clearance where a ribbon passes under another
constexpr double RingRadius = 37.0;
constexpr double Swing = 12.5;
constexpr int Turns = 4;                   // plait turns around the ring
const QPointF Centre(62.0, 62.0);
const QPointF ShadowOffset(2.5, 3.5);

struct Ribbon {
    double phase;
    std::array<double, 3> colour;          // red, green, blue in 0..1
};

const std::array<Ribbon, 3> Ribbons{{
    {0.0, {0.09, 0.60, 0.56}},             // teal
    {2.0 * Pi / 3.0, {0.95, 0.64, 0.18}},  // amber
    {4.0 * Pi / 3.0, {0.58, 0.29, 0.62}},  // plum
}};

// A point of a ribbon's centre line, at angle a around the ring.
QPointF centreLine(const Ribbon& ribbon, double a)
{
    const double r = RingRadius + Swing * std::sin(Turns * a + ribbon.phase);
    return Centre + QPointF(std::cos(a), std::sin(a)) * r;
}

struct Hit {
    double distance = 1e9;
    double depth = -2.0;
    QPointF offset;                        // from the centre line to the point, in ribbon radii
};

// The nearest point of a ribbon to q, by walking the ribbon in small steps near q's angle.
Hit nearest(const Ribbon& ribbon, QPointF q)
{
    const QPointF rel = q - Centre;
    const double a0 = std::atan2(rel.y(), rel.x());
    const double reach = (Swing + Radius + Gap + 2.0) / (RingRadius - Swing - Radius);
    Hit best;
    double bestA = 0.0;
    for (double a = a0 - reach; a <= a0 + reach; a += 0.002) {
        const QPointF p = centreLine(ribbon, a);
        const double d = std::hypot(q.x() - p.x(), q.y() - p.y());
        if (d < best.distance) {
            best.distance = d;
            bestA = a;
        }
    }
    best.depth = std::sin(2.0 * (Turns * bestA + ribbon.phase));
    best.offset = (q - centreLine(ribbon, bestA)) / Radius;
    return best;
}

// A rounded ribbon lit from the upper left and the front.
double lighting(QPointF offset)
{
    const double ox = std::clamp(offset.x(), -1.0, 1.0), oy = std::clamp(offset.y(), -1.0, 1.0);
    const double oz = std::sqrt(std::max(0.0, 1.0 - ox * ox - oy * oy));
    const double lx = -0.45, ly = -0.55, lz = 0.70;             // already of unit length
    const double diffuse = std::max(0.0, ox * lx + oy * ly + oz * lz);
    const double hx = lx, hy = ly, hz = lz + 1.0, hn = std::sqrt(hx * hx + hy * hy + hz * hz);
    const double specular = std::pow(std::max(0.0, (ox * hx + oy * hy + oz * hz) / hn), 28.0);
    return 0.30 + 0.70 * diffuse + 0.55 * specular;
}

struct Sample {
    double alpha = 0.0;
    std::array<double, 3> colour{0.0, 0.0, 0.0};
};

Sample shade(QPointF q)
{
    std::array<Hit, 3> hits;
    for (size_t k = 0; k < Ribbons.size(); ++k)
        hits[k] = nearest(Ribbons[k], q);

    int top = -1;
    for (int k = 0; k < 3; ++k)
        if (hits[k].distance <= Radius && (top < 0 || hits[k].depth > hits[top].depth))
            top = k;
    bool inGap = false;
    if (top >= 0)
        for (int k = 0; k < 3; ++k)
            if (k != top && hits[k].depth > hits[top].depth && hits[k].distance < Radius + Gap)
                inGap = true;

    if (top >= 0 && !inGap) {
        const Hit& h = hits[top];
        double light = lighting(h.offset) * (0.82 + 0.18 * (h.depth + 1.0) / 2.0);
        if (h.distance > Radius - 0.8)
            light *= 0.55;                 // the rim
        Sample s;
        s.alpha = 1.0;
        for (int c = 0; c < 3; ++c)
            s.colour[c] = std::min(1.0, Ribbons[top].colour[c] * light + std::max(0.0, light - 1.0) * 0.7);
        return s;
    }

    // The shadow: the ring's outline moved down and right, softened at its edge.
    double nearestShadow = 1e9;
    for (const Ribbon& ribbon : Ribbons)
        nearestShadow = std::min(nearestShadow, nearest(ribbon, q - ShadowOffset).distance);
    Sample s;
    s.alpha = 0.28 * std::clamp((Radius + 1.5 - nearestShadow) / 3.0, 0.0, 1.0);
    s.colour = {0.10, 0.10, 0.14};
    return s;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 2) {
        QTextStream(stderr) << "usage: drawbraidlet <output file>\n";
        return 2;
    }

    QImage logo(2 * Side, Side, QImage::Format_RGB32);
    for (int y = 0; y < Side; ++y) {
        for (int x = 0; x < Side; ++x) {
            double alpha = 0.0;
            std::array<double, 3> sum{0.0, 0.0, 0.0};
            for (int sy = 0; sy < Samples; ++sy) {
                for (int sx = 0; sx < Samples; ++sx) {
                    const Sample s = shade(QPointF(x + (sx + 0.5) / Samples, y + (sy + 0.5) / Samples));
                    alpha += s.alpha;
                    for (int c = 0; c < 3; ++c)
                        sum[c] += s.colour[c] * s.alpha;
                }
            }
            // The image keeps the full colour; the mask says how much of it shows.
            const auto channel = [&](int c) { return alpha > 0.0 ? int(std::lround(255.0 * sum[c] / alpha)) : 255; };
            const int grey = int(std::lround(255.0 * alpha / (Samples * Samples)));
            logo.setPixel(x, y, qRgb(channel(0), channel(1), channel(2)));
            logo.setPixel(Side + x, y, qRgb(grey, grey, grey));
        }
    }
    if (!logo.save(args.at(1), "PNG")) {
        QTextStream(stderr) << "cannot write " << args.at(1) << "\n";
        return 1;
    }
    return 0;
}
