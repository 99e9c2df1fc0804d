/*
 * Draws the program's icons from SVG shapes held in the code, so any icon can take any colour and
 * size without image files. A glyph is looked up as SVG text, coloured and wrapped into a whole
 * document, then rendered by a QSvgRenderer that is kept for the next call. Direct painting,
 * pixmaps and icons all end in the same paint step, so a change there shows in each of them. The
 * table of renderers is the one piece of shared state; it has no lock, so calls must not overlap
 * between threads.
 */
#include "ui/widgets/app_icons.h"

#include <QHash>
#include <QPainter>
#include <QSvgRenderer>

namespace AppIcons {

namespace {

// 24 x 24 shapes; "C" is replaced by the colour.
const char *shape(Glyph glyph)
{
    // There is no default label, so a compiler can warn when a new Glyph has no case here. A new
    // shape must fit the 24 x 24 box and write its colour exactly as "C", quotes included. A
    // literal colour stays fixed: the eyes of Robot and the mark in About are white whatever
    // colour is asked for.
    switch (glyph) {
    case Glyph::Menu:
        return R"(<rect x="3" y="5" width="18" height="2" fill="C"/><rect x="3" y="11" width="18" height="2" fill="C"/><rect x="3" y="17" width="18" height="2" fill="C"/>)";
    case Glyph::Back:
        return R"(<path d="M20 11H7.8l5.6-5.6L12 4l-8 8 8 8 1.4-1.4L7.8 13H20z" fill="C"/>)";
    case Glyph::Refresh:
        return R"(<path d="M12 5a7 7 0 1 0 6.7 9h-2.1A5 5 0 1 1 12 7c1.4 0 2.6.6 3.5 1.5L13 11h7V4l-2.1 2.1A7 7 0 0 0 12 5z" fill="C"/>)";
    case Glyph::Bug:
        return R"(<ellipse cx="12" cy="14" rx="5" ry="6" fill="none" stroke="C" stroke-width="2"/><circle cx="12" cy="7" r="3" fill="C"/><path d="M3 10h4M17 10h4M3 15h4M17 15h4M4 20l3-2M20 20l-3-2" stroke="C" stroke-width="2"/>)";
    case Glyph::Receipt:
        return R"(<path d="M5 3v18l2-1.5L9 21l2-1.5 2 1.5 2-1.5 2 1.5 2-1.5V3z" fill="none" stroke="C" stroke-width="2" stroke-linejoin="round"/><path d="M8 8h8M8 12h8M8 16h5" stroke="C" stroke-width="2"/>)";
    case Glyph::Analytics:
        return R"(<rect x="3" y="3" width="18" height="18" rx="2" fill="none" stroke="C" stroke-width="2"/><path d="M8 17v-5M12 17V7M16 17v-3" stroke="C" stroke-width="2"/>)";
    case Glyph::Lightbulb:
        return R"(<path d="M12 2a7 7 0 0 0-4 12.7V17h8v-2.3A7 7 0 0 0 12 2z" fill="none" stroke="C" stroke-width="2"/><path d="M9 20h6M10 22h4" stroke="C" stroke-width="2"/>)";
    case Glyph::CloudDone:
        return R"(<path d="M7 19h11a4 4 0 0 0 .5-8A6 6 0 0 0 7 9.5 4.8 4.8 0 0 0 7 19z" fill="none" stroke="C" stroke-width="2"/><path d="M9 14l2 2 4-4" fill="none" stroke="C" stroke-width="2"/>)";
    case Glyph::CloudOff:
        return R"(<path d="M7 19h11a4 4 0 0 0 .5-8A6 6 0 0 0 7 9.5 4.8 4.8 0 0 0 7 19z" fill="none" stroke="C" stroke-width="2"/><path d="M3 3l18 18" stroke="C" stroke-width="2"/>)";
    case Glyph::Person:
        return R"(<circle cx="12" cy="8" r="4" fill="C"/><path d="M4 20c0-4 4-6 8-6s8 2 8 6z" fill="C"/>)";
    case Glyph::Robot:
        return R"(<rect x="4" y="8" width="16" height="12" rx="3" fill="C"/><rect x="11" y="3" width="2" height="5" fill="C"/><circle cx="12" cy="3" r="1.6" fill="C"/><circle cx="9" cy="13" r="1.6" fill="#FFF" fill-opacity="0.9"/><circle cx="15" cy="13" r="1.6" fill="#FFF" fill-opacity="0.9"/>)";
    case Glyph::Build:
        return R"(<path d="M14.5 3.5a5 5 0 0 0-5.9 6.6L3 15.7V21h5.3l5.6-5.6a5 5 0 0 0 6.6-5.9l-3 3-3.1-.8-.8-3.1z" fill="C"/>)";
    case Glyph::BuildCircle:
        return R"(<circle cx="12" cy="12" r="10" fill="none" stroke="C" stroke-width="2"/><path d="M13.5 6.5a3.5 3.5 0 0 0-4 4.6L6.5 14v3.5H10l3-3a3.5 3.5 0 0 0 4.6-4l-2 2-2-.5-.5-2z" fill="C"/>)";
    case Glyph::Copy:
        return R"(<rect x="8" y="8" width="12" height="13" rx="2" fill="none" stroke="C" stroke-width="2"/><path d="M5 16V5a2 2 0 0 1 2-2h9" fill="none" stroke="C" stroke-width="2"/>)";
    case Glyph::Download:
        return R"(<path d="M12 3v12M7 10l5 5 5-5" fill="none" stroke="C" stroke-width="2"/><path d="M4 20h16" stroke="C" stroke-width="2"/>)";
    case Glyph::Psychology:
        return R"(<path d="M13 3a7 7 0 0 0-7 7l-2 4h2v3a2 2 0 0 0 2 2h2v2h7v-5a7 7 0 0 0-4-13z" fill="none" stroke="C" stroke-width="2" stroke-linejoin="round"/><circle cx="13" cy="10" r="2.5" fill="C"/>)";
    case Glyph::Filter:
        return R"(<path d="M3 5h18l-7 8v6l-4 2v-8z" fill="none" stroke="C" stroke-width="2" stroke-linejoin="round"/>)";
    case Glyph::Extension:
        return R"(<path d="M10 3a2 2 0 0 1 4 0v2h5v5h-2a2 2 0 0 0 0 4h2v5h-5v-2a2 2 0 0 0-4 0v2H5v-5h2a2 2 0 0 0 0-4H5V5h5z" fill="C"/>)";
    case Glyph::Stop:
        return R"(<circle cx="12" cy="12" r="10" fill="none" stroke="C" stroke-width="2"/><rect x="8" y="8" width="8" height="8" fill="C"/>)";
    case Glyph::Clock:
        return R"(<circle cx="12" cy="12" r="9" fill="none" stroke="C" stroke-width="2"/><path d="M12 7v5l3 3" fill="none" stroke="C" stroke-width="2"/>)";
    case Glyph::Search:
        return R"(<circle cx="10" cy="10" r="6" fill="none" stroke="C" stroke-width="2"/><path d="M14.5 14.5L20 20" stroke="C" stroke-width="2.5"/>)";
    case Glyph::OpenInFull:
        return R"(<path d="M14 4h6v6M10 20H4v-6M20 4l-7 7M4 20l7-7" fill="none" stroke="C" stroke-width="2"/>)";
    case Glyph::ExpandMore:
        return R"(<path d="M6 9l6 6 6-6" fill="none" stroke="C" stroke-width="2.2"/>)";
    case Glyph::ExpandLess:
        return R"(<path d="M6 15l6-6 6 6" fill="none" stroke="C" stroke-width="2.2"/>)";
    case Glyph::Warning:
        return R"(<path d="M12 3L2 20h20z" fill="none" stroke="C" stroke-width="2" stroke-linejoin="round"/><path d="M12 9v5M12 16v2" stroke="C" stroke-width="2"/>)";
    case Glyph::Info:
        return R"(<circle cx="12" cy="12" r="9" fill="none" stroke="C" stroke-width="2"/><path d="M12 11v6M12 7v2" stroke="C" stroke-width="2"/>)";
    case Glyph::ThemeAuto:
        return R"(<circle cx="12" cy="12" r="8" fill="none" stroke="C" stroke-width="2"/><path d="M12 4a8 8 0 0 1 0 16z" fill="C"/>)";
    case Glyph::ThemeLight:
        return R"(<circle cx="12" cy="12" r="4" fill="C"/><path d="M12 2v3M12 19v3M2 12h3M19 12h3M4.9 4.9l2.1 2.1M17 17l2.1 2.1M4.9 19.1L7 17M17 7l2.1-2.1" stroke="C" stroke-width="2"/>)";
    case Glyph::ThemeDark:
        return R"(<path d="M20 14.5A8 8 0 1 1 9.5 4a6.5 6.5 0 0 0 10.5 10.5z" fill="C"/>)";
    case Glyph::Logout:
        return R"(<path d="M10 4H5v16h5" fill="none" stroke="C" stroke-width="2"/><path d="M9 12h11M16 8l4 4-4 4" fill="none" stroke="C" stroke-width="2"/>)";
    case Glyph::Settings:
        return R"(<circle cx="12" cy="12" r="3" fill="none" stroke="C" stroke-width="2"/><path d="M12 2v4M12 18v4M2 12h4M18 12h4M4.9 4.9l2.8 2.8M16.3 16.3l2.8 2.8M4.9 19.1l2.8-2.8M16.3 7.7l2.8-2.8" stroke="C" stroke-width="2"/>)";
    case Glyph::Skills:
        return R"(<path d="M12 2l2.6 6.2L21 9l-5 4.4L17.5 20 12 16.7 6.5 20 8 13.4 3 9l6.4-.8z" fill="none" stroke="C" stroke-width="2" stroke-linejoin="round"/>)";
    case Glyph::Workflows:
        return R"(<rect x="3" y="3" width="7" height="6" rx="1" fill="C"/><rect x="14" y="15" width="7" height="6" rx="1" fill="C"/><path d="M6.5 9v3h11v3" fill="none" stroke="C" stroke-width="2"/>)";
    case Glyph::About:
        return R"(<circle cx="12" cy="12" r="9" fill="C"/><path d="M12 11v6M12 7v2" stroke="#FFF" stroke-width="2"/>)";
    case Glyph::AutoAwesome:
        return R"(<path d="M9 4l1.8 5.2L16 11l-5.2 1.8L9 18l-1.8-5.2L2 11l5.2-1.8zM18 2l.9 2.1L21 5l-2.1.9L18 8l-.9-2.1L15 5l2.1-.9z" fill="C"/>)";
    case Glyph::Close:
        return R"(<path d="M5 5l14 14M19 5L5 19" stroke="C" stroke-width="2.2"/>)";
    case Glyph::Chat:
        return R"(<path d="M4 4h16v12H8l-4 4z" fill="none" stroke="C" stroke-width="2" stroke-linejoin="round"/>)";
    case Glyph::Globe:
        return R"(<circle cx="12" cy="12" r="9" fill="none" stroke="C" stroke-width="2"/><path d="M3 12h18M12 3c3 3 3 15 0 18M12 3c-3 3-3 15 0 18" fill="none" stroke="C" stroke-width="1.6"/>)";
    case Glyph::Check:
        return R"(<path d="M4 12l5 5L20 6" fill="none" stroke="C" stroke-width="2.4"/>)";
    }
    // Reached only by a value that no case handles. The result is still a valid pointer, so svgOf
    // can build its byte array from it.
    return "";
}

// Builds the complete SVG document for one glyph in one colour. Equal glyph and colour give equal
// bytes, which paint relies on when it uses the result as a key.
QByteArray svgOf(Glyph glyph, const QColor &color)
{
    // The array holds its own copy of the shape, so the replacement below leaves the string
    // literal untouched. The quotes are part of the search text, so only whole attribute values
    // match, not letters inside path data.
    QByteArray body(shape(glyph));
    body.replace("\"C\"", "\"" + color.name(QColor::HexRgb).toLatin1() + "\"");
    // HexRgb drops the alpha, so it travels separately as the opacity of the root element. A red
    // with alpha 128 becomes "#ff0000" with an opacity of about 0.502.
    const QByteArray opacity = QByteArray::number(color.alphaF());
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\" opacity=\"" + opacity + "\">" + body
        + "</svg>";
}

} // namespace

// Scales the 24 x 24 view box to fill rect, so a rect that is not square stretches the icon.
// Render hints such as antialiasing are left to the caller.
void paint(QPainter *painter, const QRectF &rect, Glyph glyph, const QColor &color)
{
    // Renderers are small and reused: icons are painted on every frame.
    static QHash<QByteArray, QSvgRenderer *> renderers;
    // The text is built on each call because it is the key: it covers glyph, colour and alpha but
    // not the size, so a 16 and a 48 pixel icon share one renderer.
    const QByteArray svg = svgOf(glyph, color);
    // operator[] inserts a null pointer for a new key. Holding a reference to that entry lets the
    // assignment below store the renderer in the table without a second lookup.
    QSvgRenderer *&renderer = renderers[svg];
    // Parsing happens only the first time a glyph and colour are seen together. The renderer has
    // no parent and stays in the table, so callers never own or delete it.
    if (!renderer)
        renderer = new QSvgRenderer(svg);
    renderer->render(painter, rect);
}

// The size is in logical pixels: size 24 at a ratio of 1.5 gives an image of 36 x 36 device pixels
// that still lays out as 24 x 24.
QPixmap pixmap(Glyph glyph, const QColor &color, int size, qreal devicePixelRatio)
{
    QPixmap pm(QSize(size, size) * devicePixelRatio);
    // Must come before the painter is opened, so that painting uses logical coordinates. Otherwise
    // the rect of 24 would cover only part of the 36 device pixels.
    pm.setDevicePixelRatio(devicePixelRatio);
    // A new pixmap has undefined content, and the shapes leave most of it uncovered.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    paint(&p, QRectF(0, 0, size, size), glyph, color);
    return pm;
}

// The colour is fixed in the pixmaps, so a change of theme needs a new icon.
QIcon icon(Glyph glyph, const QColor &color)
{
    QIcon result;
    // Each size is rendered from the shape itself, which keeps edges sharper than scaling one
    // bitmap. QIcon picks a suitable one for the size requested.
    for (int size : {16, 24, 32, 48})
        result.addPixmap(pixmap(glyph, color, size));
    return result;
}

} // namespace AppIcons
