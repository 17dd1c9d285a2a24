#pragma once

#include "postvane/editor/MergeFieldList.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>

class QLineEdit;
class QPlainTextEdit;

// The places the merge-field picker writes into.
namespace editor {

// A place the picker inserts into: the subject and filter boxes, the plain-text editor, and the
// HTML editor's visual and raw views. Each window that owns one registers it under its target
// name ("SUBJECT", "FILTER", "PLAINTEXT", "HTML", "HTMLNOWYSIWYG").
class MergeTarget
{
public:
    virtual ~MergeTarget() = default;
    // Puts the entry in at the caret and gives the place the focus.
    virtual void insertAtCaret(const QString& entry) = 0;
    // False once the place's window is gone: nothing is inserted then.
    virtual bool isAlive() const = 0;
};

// A one-line or multi-line text box as a target.
class TextBoxTarget final : public MergeTarget
{
public:
    explicit TextBoxTarget(QLineEdit* box);
    explicit TextBoxTarget(QPlainTextEdit* box);
    void insertAtCaret(const QString& entry) override;
    bool isAlive() const override { return !m_box.isNull(); }

private:
    QPointer<QWidget> m_box;
};

// The registered targets, one per name; the latest registration of a name wins.
class MergeTargets
{
public:
    static void set(const QString& name, std::shared_ptr<MergeTarget> target);
    // The live target of that name; nullptr when none is registered or its window is gone.
    static MergeTarget* find(const QString& name);
};

} // namespace editor
