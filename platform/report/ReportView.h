#pragma once

#include <QImage>
#include <QWidget>

#include <memory>

class QComboBox;
class QLabel;
class QScrollArea;
class QSpinBox;
class QToolButton;

namespace report {

class PagedDocument;

// The print preview: one page of a paged document at a time, at a zoom, with buttons to move
// through the pages. Only the page in view is laid out and drawn.
class ReportView : public QWidget
{
    Q_OBJECT

public:
    explicit ReportView(QWidget* parent = nullptr);
    ~ReportView() override;

    // Shows the document from its first page; nullptr starts a new, empty document.
    void setDocument(std::shared_ptr<const PagedDocument> document);
    std::shared_ptr<const PagedDocument> document() const { return m_document; }

    int zoom() const { return m_zoom; } // percent
    void setZoom(int percent);
    int currentPage() const { return m_page; } // from 0
    void setCurrentPage(int index);
    int pageCount() const;
    // The page as drawn now (null when there is no document).
    QImage pageImage() const { return m_image; }
    // Why the page in view could not be drawn; empty when it was.
    QString pageError() const { return m_error; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void render();
    void updateControls();

    std::shared_ptr<const PagedDocument> m_document;
    int m_zoom = 100;
    int m_page = 0;
    QImage m_image;
    QString m_error;
    QToolButton* m_first;
    QToolButton* m_previous;
    QToolButton* m_next;
    QToolButton* m_last;
    QSpinBox* m_pageSpin;
    QLabel* m_pageCountLabel;
    QComboBox* m_zoomCombo;
    QScrollArea* m_scroll;
    QLabel* m_pageLabel;
};

} // namespace report
