/*
 * Supplies the value types that layout, touch and focus code pass around by copy. Comparison is
 * exact, field by field, so callers that need a tolerance bring their own. Rect accepts negative
 * sizes as they are; isEmpty and intersection treat them as empty.
 */
#pragma once
// Points, sizes and rectangles in points (not pixels); y grows downwards. Colours with
// alpha in 0..1. Plain values, any thread.

#include <algorithm>
#include <cmath>

namespace platform::ui {

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
};

struct Rect {
    Point origin;
    Size size;

    Rect() = default;
    Rect(double x, double y, double width, double height) : origin{x, y}, size{width, height} {}
    Rect(Point o, Size s) : origin(o), size(s) {}

    double x() const { return origin.x; }
    double y() const { return origin.y; }
    double width() const { return size.width; }
    double height() const { return size.height; }
    double minX() const { return origin.x; }
    double minY() const { return origin.y; }
    double maxX() const { return origin.x + size.width; }
    double maxY() const { return origin.y + size.height; }
    double midX() const { return origin.x + size.width / 2; }
    double midY() const { return origin.y + size.height / 2; }
    Point center() const { return {midX(), midY()}; }
    bool isEmpty() const { return size.width <= 0 || size.height <= 0; }
    // The right and bottom edges are outside, so of two rectangles that share an edge only one
    // claims a point on it, and an empty one contains nothing.
    bool contains(Point p) const { return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY(); }
    Rect offsetBy(double dx, double dy) const { return Rect(origin.x + dx, origin.y + dy, size.width, size.height); }
    Rect intersection(const Rect& other) const {
        const double x0 = std::max(minX(), other.minX()), y0 = std::max(minY(), other.minY());
        const double x1 = std::min(maxX(), other.maxX()), y1 = std::min(maxY(), other.maxY());
        // Rectangles that only touch do not intersect: x 0 to 10 with x 10 to 20 gives width 0 at
        // x 10. The result stays empty under further intersections, so clips can be chained
        // without a check after each.
        if (x1 <= x0 || y1 <= y0) return Rect(x0, y0, 0, 0);
        return Rect(x0, y0, x1 - x0, y1 - y0);
    }
    bool operator==(const Rect&) const = default;
};

struct Color {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 0;

    static Color rgba(double r, double g, double b, double a = 1) { return Color{r, g, b, a}; }
    static Color white(double w, double a = 1) { return Color{w, w, w, a}; }
    static Color clear() { return Color{0, 0, 0, 0}; }
    static Color black() { return white(0); }
    static Color whiteColor() { return white(1); }
    // The 1.0 matters: 1 / 3 in integers is 0, which would be black.
    static Color darkGray() { return white(1.0 / 3); }
    static Color lightGray() { return white(2.0 / 3); }
    static Color gray() { return white(0.5); }
    Color withAlpha(double a) const { return Color{red, green, blue, a}; }
    // Looks at alpha alone, so a colour with channels set is still clear at alpha 0.
    bool isClear() const { return alpha <= 0; }
    bool operator==(const Color&) const = default;
};

}  // namespace platform::ui
