/*
 * Keeps the picker's insertion targets in a process-wide map by name and inserts entries into Qt
 * text boxes. A window registers its box through MergeTargets::set; the picker looks it up with
 * find, which hides targets whose widget is destroyed, so a stale entry is ignored, not removed.
 */
#include "postvane/editor/MergeFields.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextCursor>

#include <map>

namespace editor {

namespace {

std::map<QString, std::shared_ptr<MergeTarget>>& registry()
{
    // A function-local static, so the map is built on first use whatever the order of static
    // initialisation.
    static std::map<QString, std::shared_ptr<MergeTarget>> targets;
    return targets;
}

} // namespace

TextBoxTarget::TextBoxTarget(QLineEdit* box)
    : m_box(box)
{}

TextBoxTarget::TextBoxTarget(QPlainTextEdit* box)
    : m_box(box)
{}

void TextBoxTarget::insertAtCaret(const QString& entry)
{
    if (!m_box)
        return;
    if (auto* line = qobject_cast<QLineEdit*>(m_box.data())) {
        // The start of a selection is the caret; the selection stays and follows the entry.
        const int caret = line->hasSelectedText() ? line->selectionStart() : line->cursorPosition();
        const CaretInsertion result = InsertAtCaret(line->text(), caret, entry);
        line->setText(result.text);
        line->setCursorPosition(result.caret);
        line->setFocus();
    } else if (auto* plain = qobject_cast<QPlainTextEdit*>(m_box.data())) {
        QTextCursor cursor = plain->textCursor();
        // Collapsing to the selection's start keeps the selected text in the document after the
        // entry, as with the one-line box.
        const int caret = cursor.selectionStart();
        cursor.clearSelection();
        cursor.setPosition(caret);
        cursor.insertText(entry);
        plain->setTextCursor(cursor);
        plain->setFocus();
    }
}

void MergeTargets::set(const QString& name, std::shared_ptr<MergeTarget> target)
{
    registry()[name] = std::move(target);
}

MergeTarget* MergeTargets::find(const QString& name)
{
    const auto found = registry().find(name);
    if (found == registry().end() || !found->second || !found->second->isAlive())
        return nullptr;
    return found->second.get();
}

} // namespace editor
