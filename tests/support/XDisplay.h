#pragma once

#include <QByteArray>
#include <QRect>
#include <QString>
#include <QTest>

#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <xcb/xcb.h>

// What the X server itself says about the windows on the display named by DISPLAY, for tests that
// look at another program's window as a window manager frames it (QWidget knows only its own).
class XDisplay
{
public:
    XDisplay()
        : m_connection(xcb_connect(nullptr, nullptr), xcb_disconnect)
    {
        if (xcb_connection_has_error(m_connection.get()))
            return;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection.get())).data;
    }

    bool isOpen() const { return m_root != nullptr; }

    QRect screen() const { return m_root ? QRect(0, 0, m_root->width_in_pixels, m_root->height_in_pixels) : QRect(); }

    // The area a window manager leaves to windows (_NET_WORKAREA), else the whole screen.
    QRect workArea() const
    {
        const std::vector<quint32> area = cardinals(m_root ? m_root->root : 0, "_NET_WORKAREA");
        return area.size() >= 4 ? QRect(int(area[0]), int(area[1]), int(area[2]), int(area[3])) : screen();
    }

    // A window manager that says so on the root window (_NET_SUPPORTING_WM_CHECK) runs.
    bool windowManagerRuns() const { return !cardinals(m_root ? m_root->root : 0, "_NET_SUPPORTING_WM_CHECK").empty(); }

    struct Frame
    {
        QRect inside; // the window itself, on the screen
        QRect outer; // with the frame the window manager drew around it
        bool framed = false; // the window manager has told its frame (_NET_FRAME_EXTENTS)
    };

    // The mapped top-level window titled `title`, as it lies on the screen now.
    std::optional<Frame> frameOf(const QString& title) const
    {
        if (!m_root)
            return std::nullopt;
        const xcb_window_t window = find(m_root->root, title.toUtf8(), 0);
        if (window == 0)
            return std::nullopt;
        xcb_connection_t* c = m_connection.get();
        const std::unique_ptr<xcb_get_geometry_reply_t, decltype(&free)> geometry(
            xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr), free);
        const std::unique_ptr<xcb_translate_coordinates_reply_t, decltype(&free)> origin(
            xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, m_root->root, 0, 0), nullptr),
            free);
        if (!geometry || !origin)
            return std::nullopt;
        Frame frame;
        frame.inside = QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
        frame.outer = frame.inside;
        const std::vector<quint32> extents = cardinals(window, "_NET_FRAME_EXTENTS"); // left, right, top, bottom
        if (extents.size() >= 4) {
            frame.framed = true;
            frame.outer.adjust(-int(extents[0]), -int(extents[2]), int(extents[1]), int(extents[3]));
        }
        return frame;
    }

    // Where the window titled `title` comes to rest within `area`: framed there (unless `framed` is
    // false), in the same place at five looks in a row a tenth of a second apart, within `ms`.
    struct Rest
    {
        bool rested = false;
        std::optional<Frame> last; // the last look
    };
    Rest restOf(const QString& title, const QRect& area, bool framed, int ms) const
    {
        Rest rest;
        int same = 0;
        rest.rested = QTest::qWaitFor(
            [&] {
                const std::optional<Frame> now = frameOf(title);
                const bool placed = now && (now->framed || !framed) && area.contains(now->outer);
                same = placed && rest.last && rest.last->outer == now->outer ? same + 1 : 0;
                rest.last = now;
                QTest::qWait(100);
                return same >= 5;
            },
            ms);
        return rest;
    }

private:
    xcb_atom_t atom(const char* name) const
    {
        xcb_connection_t* c = m_connection.get();
        const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&free)> reply(
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, uint16_t(qstrlen(name)), name), nullptr), free);
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    QByteArray property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type) const
    {
        if (window == 0 || name == XCB_ATOM_NONE)
            return {};
        xcb_connection_t* c = m_connection.get();
        const std::unique_ptr<xcb_get_property_reply_t, decltype(&free)> reply(
            xcb_get_property_reply(c, xcb_get_property(c, 0, window, name, type, 0, 1024), nullptr), free);
        if (!reply || reply->type == XCB_ATOM_NONE)
            return {};
        return QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())),
                          xcb_get_property_value_length(reply.get()));
    }

    std::vector<quint32> cardinals(xcb_window_t window, const char* name) const
    {
        const QByteArray bytes = property(window, atom(name), XCB_ATOM_ANY);
        std::vector<quint32> values(size_t(bytes.size()) / 4);
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = reinterpret_cast<const quint32*>(bytes.constData())[i];
        return values;
    }

    bool isMapped(xcb_window_t window) const
    {
        xcb_connection_t* c = m_connection.get();
        const std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&free)> attributes(
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr), free);
        return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    }

    // Depth first below `parent`: a window manager puts each window in a frame window of its own.
    xcb_window_t find(xcb_window_t parent, const QByteArray& title, int depth) const
    {
        if (depth > 4)
            return 0;
        xcb_connection_t* c = m_connection.get();
        const std::unique_ptr<xcb_query_tree_reply_t, decltype(&free)> tree(
            xcb_query_tree_reply(c, xcb_query_tree(c, parent), nullptr), free);
        if (!tree)
            return 0;
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        const int count = xcb_query_tree_children_length(tree.get());
        const xcb_atom_t netName = atom("_NET_WM_NAME");
        for (int i = 0; i < count; ++i) {
            const QByteArray name = property(children[i], netName, XCB_ATOM_ANY);
            if ((name == title || property(children[i], XCB_ATOM_WM_NAME, XCB_ATOM_ANY) == title) &&
                isMapped(children[i]))
                return children[i];
            if (const xcb_window_t found = find(children[i], title, depth + 1))
                return found;
        }
        return 0;
    }

    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> m_connection;
    xcb_screen_t* m_root = nullptr;
};

// Where a frame lies, for a failure's message.
inline std::string frameText(const XDisplay::Frame& frame)
{
    const QRect& r = frame.outer;
    return QStringLiteral("frame %1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
}
