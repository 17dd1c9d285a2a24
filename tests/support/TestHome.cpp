/*
 * Points HOME and the XDG data, config and cache variables into one test's temporary folder, and
 * puts back the values they had before when the object is destroyed.
 */
#include "support/TestHome.h"

#include <QDir>

namespace {
constexpr const char* variables[4] = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"};
}

TestHome::TestHome()
{
    // Each value is saved before anything is overwritten, in the same order as variables, so the
    // destructor restores each one in its own slot.
    for (int i = 0; i < 4; ++i)
        m_saved[i] = qgetenv(variables[i]);
    const QString root = m_dir.path();
    QDir().mkpath(root + "/.local/share");
    QDir().mkpath(root + "/.config");
    qputenv("HOME", root.toUtf8());
    qputenv("XDG_DATA_HOME", (root + "/.local/share").toUtf8());
    qputenv("XDG_CONFIG_HOME", (root + "/.config").toUtf8());
    qputenv("XDG_CACHE_HOME", (root + "/.cache").toUtf8());
}

TestHome::~TestHome()
{
    for (int i = 0; i < 4; ++i)
        qputenv(variables[i], m_saved[i]);
}
