#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QPoint>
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

    // A window manager runs that says so on the root window (_NET_SUPPORTING_WM_CHECK) by a window that
    // exists and names itself the same way: the root's word outlives a window manager that was killed.
    bool windowManagerRuns() const
    {
        const char* check = "_NET_SUPPORTING_WM_CHECK";
        const std::vector<quint32> named = cardinals(m_root ? m_root->root : 0, check);
        if (named.empty())
            return false;
        const std::vector<quint32> itself = cardinals(named[0], check);
        return !itself.empty() && itself[0] == named[0];
    }

    // Takes a window manager's word from the root window, once it is gone, so the next one's is waited for.
    void forgetWindowManager() const
    {
        if (!m_root)
            return;
        xcb_connection_t* c = m_connection.get();
        xcb_delete_property(c, m_root->root, atom("_NET_SUPPORTING_WM_CHECK"));
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); // done once this returns
    }

    // Whether a window manager takes a window mapped now into its care (sets its WM_STATE) within `ms`.
    // One that has set its word on the root window is still starting, and a window mapped then may stay
    // unmapped for good (openbox looks for the windows already there and then answers the requests that
    // came meanwhile, leaving out some): the window is mapped again while it waits.
    bool managesNewWindows(int ms) const
    {
        if (!m_root)
            return false;
        xcb_connection_t* c = m_connection.get();
        const xcb_window_t window = xcb_generate_id(c);
        xcb_create_window(c,
                          XCB_COPY_FROM_PARENT,
                          window,
                          m_root->root,
                          0,
                          0,
                          16,
                          16,
                          0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          m_root->root_visual,
                          0,
                          nullptr);
        const QByteArray title("window manager check");
        xcb_change_property(c,
                            XCB_PROP_MODE_REPLACE,
                            window,
                            XCB_ATOM_WM_NAME,
                            XCB_ATOM_STRING,
                            8,
                            uint32_t(title.size()),
                            title.data());
        xcb_map_window(c, window);
        xcb_flush(c);
        const xcb_atom_t state = atom("WM_STATE");
        QElapsedTimer sinceMap;
        sinceMap.start();
        int again = 500;
        const bool managed = QTest::qWaitFor(
            [&] {
                if (!property(window, state, XCB_ATOM_ANY).isEmpty())
                    return true;
                if (sinceMap.elapsed() > again) {
                    xcb_unmap_window(c, window);
                    xcb_map_window(c, window);
                    xcb_flush(c);
                    sinceMap.restart();
                    again *= 2;
                }
                QTest::qWait(10);
                return false;
            },
            ms);
        xcb_destroy_window(c, window);
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        return managed;
    }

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

    // Moves the frame of the window titled `title` to `corner` as a user or a pager moves it: asked of the
    // window manager (_NET_MOVERESIZE_WINDOW from a pager, the frame's top left given).
    bool moveFrame(const QString& title, QPoint corner) const
    {
        const xcb_window_t window = m_root ? find(m_root->root, title.toUtf8(), 0) : 0;
        if (window == 0)
            return false;
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = atom("_NET_MOVERESIZE_WINDOW");
        constexpr uint32_t xAndY = (1u << 8) | (1u << 9);
        constexpr uint32_t fromAPager = 2u << 12;
        message.data.data32[0] = XCB_GRAVITY_NORTH_WEST | xAndY | fromAPager;
        message.data.data32[1] = uint32_t(corner.x());
        message.data.data32[2] = uint32_t(corner.y());
        xcb_connection_t* c = m_connection.get();
        xcb_send_event(c,
                       0,
                       m_root->root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&message));
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        return true;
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
