#include "postvane/lists/frmListFind.h"

#include "common/core/Trace.h"
#include "common/widgets/CustomButton.h"
#include "common/widgets/Grid.h"
#include "common/widgets/Prompt.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QShortcut>
#include <QVBoxLayout>

frmListFind::frmListFind(Grid& grid, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
    , clbFieldList(new QComboBox(this))
    , txtValue1(new QLineEdit(this))
    , clbDirection(new QComboBox(this))
    , cmdFindFirst(new CustomButton(QStringLiteral("Fi&nd First"), this, QSize(80, 28)))
    , cmdFindNext(new CustomButton(QStringLiteral("&Find Next"), this, QSize(80, 28)))
    , cmdCancel(new CustomButton(QStringLiteral("&Cancel"), this, QSize(80, 28)))
    , m_grid(grid)
{
    setObjectName(QStringLiteral("frmListFind"));
    setWindowTitle(QStringLiteral("Find"));
    setModal(false);
    setAutoFillBackground(true);
    QPalette grey = palette();
    grey.setColor(QPalette::Window, QColor(0xDC, 0xDC, 0xDC));
    setPalette(grey);
    clbFieldList->setObjectName(QStringLiteral("clbFieldList"));
    txtValue1->setObjectName(QStringLiteral("txtValue1"));
    clbDirection->setObjectName(QStringLiteral("clbDirection"));
    cmdFindFirst->setObjectName(QStringLiteral("cmdFindFirst"));
    cmdFindNext->setObjectName(QStringLiteral("cmdFindNext"));
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));

    auto* rows = new QGridLayout;
    rows->addWidget(new QLabel(QStringLiteral("Look in"), this), 0, 0);
    rows->addWidget(clbFieldList, 0, 1);
    rows->addWidget(new QLabel(QStringLiteral("Find what: "), this), 1, 0);
    rows->addWidget(txtValue1, 1, 1);
    rows->addWidget(new QLabel(QStringLiteral("Direction"), this), 2, 0);
    rows->addWidget(clbDirection, 2, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cmdFindFirst);
    buttons->addWidget(cmdFindNext);
    buttons->addWidget(cmdCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(rows);
    layout->addLayout(buttons);
    setFixedSize(298, 170); // 4470 x 2550 twips

    // The captions as they stand now, custom ones included; entry i is grid column i + 1.
    for (int column = 1; column <= m_grid.columnCount(); ++column)
        clbFieldList->addItem(m_grid.columnCaption(column));
    clbFieldList->setCurrentIndex(0);
    clbDirection->addItem(QStringLiteral("Look Forward"), 1);
    clbDirection->addItem(QStringLiteral("Look Backwad"), -1);
    clbDirection->setCurrentIndex(0);

    connect(cmdFindFirst, &CustomButton::Click, this, &frmListFind::findFirst);
    connect(cmdFindNext, &CustomButton::Click, this, &frmListFind::findNext);
    connect(cmdCancel, &CustomButton::Click, this, &QDialog::close);
    const auto key = [this](Qt::Key letter, void (frmListFind::*slot)()) {
        auto* shortcut = new QShortcut(QKeySequence(Qt::ALT | letter), this);
        connect(shortcut, &QShortcut::activated, this, slot);
    };
    key(Qt::Key_N, &frmListFind::findFirst);
    key(Qt::Key_F, &frmListFind::findNext);
    auto* cancel = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_C), this);
    connect(cancel, &QShortcut::activated, this, &QDialog::close);
}

void frmListFind::findFirst()
{
    clbDirection->setCurrentIndex(0);
    m_startRow = 0;
    findNext();
}

void frmListFind::findNext()
{
    const int column = clbFieldList->currentIndex() + 1;
    const int direction = clbDirection->currentData().toInt();
    int start = m_startRow;
    QString error;
    if (m_grid.find(column, txtValue1->text(), start, direction, &error)) {
        m_grid.setFocus();
        m_grid.setColumn(column);
        m_startRow = m_grid.row();
        activateWindow();
        return;
    }
    if (!error.isEmpty()) {
        TraceLog(error, true);
        Prompt::message(this, error, QMessageBox::Ok, QMessageBox::Critical, QStringLiteral("Error"));
        return;
    }
    Prompt::message(this,
                    QStringLiteral("No more records were found matching that criteria"),
                    QMessageBox::Ok,
                    QMessageBox::Critical,
                    QStringLiteral("Not Found"));
    txtValue1->setFocus();
}
