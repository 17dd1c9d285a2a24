#include "postvane/lists/ProgressWindow.h"

#include "common/widgets/ScreenFit.h"

#include <QLabel>
#include <QProgressDialog>

#include <limits>

namespace lists {

ProgressWindow::ProgressWindow(QWidget* parent)
    : m_parent(parent)
{}

ProgressWindow::~ProgressWindow()
{
    end();
}

Progress ProgressWindow::start(const QString& text)
{
    end();
    auto* dialog = new ScreenFitted<QProgressDialog>(QString(), QStringLiteral("Stop"), 0, 0, m_parent);
    dialog->setWindowTitle(QStringLiteral("Postvane"));
    // The text names the user's lists, as long as those are: it wraps, and the box stays on the screen.
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    dialog->setLabel(label);
    // Application modal: nothing else may touch the databases while the work holds a transaction.
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->setMinimumDuration(700);
    dialog->setAutoReset(false);
    dialog->setAutoClose(false);
    m_dialog = dialog;
    QPointer<QProgressDialog> guarded = dialog;
    return [guarded](qint64 done, qint64 total) {
        if (!guarded)
            return true;
        // The bar counts in int; very large totals are scaled down.
        const qint64 scale = total > std::numeric_limits<int>::max() ? total / std::numeric_limits<int>::max() + 1 : 1;
        if (guarded->maximum() != int(total / scale))
            guarded->setMaximum(int(total / scale));
        guarded->setValue(int(qMin(done, total > 0 ? total : done) / scale));
        return !guarded->wasCanceled();
    };
}

void ProgressWindow::end()
{
    if (m_dialog) {
        m_dialog->close();
        delete m_dialog.data();
    }
}

} // namespace lists
