/*
 * Shows the grid's current row as a scrolling form of labelled boxes, one per grid column, with
 * buttons that step between rows. rebuild() makes the boxes once the grid is bound. refresh()
 * fills them from the model whenever the model resets, its data changes or the current cell moves.
 * commitBox() writes a finished edit back through the model's setData. refresh and commitBox share
 * m_refreshing, so filling the boxes never writes them back.
 */
#include "postvane/lists/ListCardView.h"

#include "common/widgets/Grid.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace lists {

ListCardView::ListCardView(Grid& grid, QWidget* parent)
    : QWidget(parent)
    , m_grid(grid)
    , m_caption(new QLabel(this))
    , m_form(new QWidget)
{
    setObjectName(QStringLiteral("cardView"));
    QFont bold = m_caption->font();
    bold.setBold(true);
    m_caption->setFont(bold);
    auto* previous = new QPushButton(QStringLiteral("<"), this);
    auto* next = new QPushButton(QStringLiteral(">"), this);
    previous->setObjectName(QStringLiteral("previousCardButton"));
    next->setObjectName(QStringLiteral("nextCardButton"));
    connect(previous, &QPushButton::clicked, this, [this] { step(-1); });
    connect(next, &QPushButton::clicked, this, [this] { step(1); });
    auto* top = new QHBoxLayout;
    top->addWidget(m_caption, 1);
    top->addWidget(previous);
    top->addWidget(next);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setWidget(m_form);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(scroll, 1);

    GridModel* model = grid.gridModel();
    connect(model, &QAbstractItemModel::modelReset, this, &ListCardView::refresh);
    connect(model, &QAbstractItemModel::dataChanged, this, &ListCardView::refresh);
    connect(model, &QAbstractItemModel::headerDataChanged, this, [this](Qt::Orientation orientation) {
        if (orientation == Qt::Horizontal)
            for (size_t c = 0; c < m_labels.size(); ++c)
                m_labels[c]->setText(m_grid.columnCaption(int(c) + 1));
    });
}

void ListCardView::rebuild()
{
    // The old layout must be deleted too, because a widget takes a new QFormLayout only when it
    // has none.
    qDeleteAll(m_form->findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
    delete m_form->layout();
    m_boxes.clear();
    m_labels.clear();
    auto* form = new QFormLayout(m_form);
    for (int column = 1; column <= m_grid.columnCount(); ++column) {
        auto* label = new QLabel(m_grid.columnCaption(column), m_form);
        auto* box = new QLineEdit(m_form);
        box->setObjectName(m_grid.columnField(column));
        connect(box, &QLineEdit::editingFinished, this, [this, column] { commitBox(column); });
        form->addRow(label, box);
        m_labels.push_back(label);
        m_boxes.push_back(box);
    }
    // UniqueConnection keeps repeated rebuilds from connecting refresh more than once.
    connect(m_grid.selectionModel(),
            &QItemSelectionModel::currentChanged,
            this,
            &ListCardView::refresh,
            Qt::UniqueConnection);
    refresh();
}

QString ListCardView::cardCaption() const
{
    return m_caption->text();
}

void ListCardView::refresh()
{
    if (m_refreshing)
        return;
    m_refreshing = true;
    const int row = m_grid.row();
    const QVariant id = m_grid.cellValue(m_grid.columnNumber(QStringLiteral("ID")));
    m_caption->setText(row == -1 || id.isNull() ? QStringLiteral("Record ID: (new)")
                                                : QStringLiteral("Record ID: ") + id.toString());
    // Row 0 and group rows make every box read-only. Row -1, the new record, may be edited.
    const bool record = row != 0 && !m_grid.isGroupRow(row);
    for (size_t c = 0; c < m_boxes.size(); ++c) {
        const QVariant value = m_grid.cellValue(int(c) + 1);
        // A null cell shows an empty box. Otherwise the box shows the model's display text for
        // column c, because model columns are the grid's columns minus one.
        m_boxes[c]->setText(
            value.isNull()
                ? QString()
                : m_grid.gridModel()->data(m_grid.gridModel()->index(m_grid.currentIndex().row(), int(c))).toString());
        const bool editable =
            record && (m_grid.gridModel()->flags(m_grid.currentIndex().siblingAtColumn(int(c))) & Qt::ItemIsEditable);
        m_boxes[c]->setReadOnly(!editable);
    }
    m_refreshing = false;
}

void ListCardView::commitBox(int column)
{
    if (m_refreshing)
        return;
    const QModelIndex current = m_grid.currentIndex();
    if (!current.isValid())
        return;
    const QModelIndex cell = current.siblingAtColumn(column - 1);
    const QString shown = m_grid.gridModel()->data(cell).toString();
    const QString typed = box(column)->text();
    // Leaving a box without changing it writes nothing.
    if (typed == shown)
        return;
    // When the model refuses the value, refresh puts the stored text back in the box.
    if (!m_grid.gridModel()->setData(cell, typed))
        refresh();
}

void ListCardView::step(int delta)
{
    const int count = m_grid.rowCount();
    int row = m_grid.row();
    // The new-record row counts as one past the last row. With 10 rows, stepping back from it
    // gives 10, the last record. Stepping on from 10 gives 11, which is the new row. Stepping back
    // from 1 gives 0, which moves nothing.
    if (row == -1)
        row = count + 1;
    row += delta;
    if (row >= 1 && row <= count)
        m_grid.setRow(row);
    else if (row > count)
        m_grid.setRow(-1);
}

} // namespace lists
