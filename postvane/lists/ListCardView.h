#pragma once

#include <QWidget>

#include <vector>

class Grid;
class QLabel;
class QLineEdit;

namespace lists {

// The list window's "Form View": the grid's current record as one card, a box per column. Edits
// go through the grid's model, so the same rules check them and the record is stored when the
// card moves to another record.
class ListCardView : public QWidget
{
    Q_OBJECT

public:
    ListCardView(Grid& grid, QWidget* parent = nullptr);

    QString cardCaption() const;
    QLineEdit* box(int column) const { return m_boxes.at(size_t(column - 1)); }
    // Builds the boxes for the grid's columns (after the grid was bound).
    void rebuild();
    void refresh();

private:
    void commitBox(int column);
    void step(int delta);

    Grid& m_grid;
    QLabel* m_caption;
    QWidget* m_form;
    std::vector<QLineEdit*> m_boxes;
    std::vector<QLabel*> m_labels;
    bool m_refreshing = false;
};

} // namespace lists
