#pragma once

#include "platform/html/ParseProbe.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <utility>

// HTML read with a real tokenizer: every start tag written in the text, with its attributes and
// where each stands, so callers read an attribute as an attribute and change a value in place,
// leaving every other character as it was.
namespace html {

// A range of the text: [start, end) in QString positions; start -1 when there is none.
struct Span
{
    qsizetype start = -1;
    qsizetype end = -1;

    bool isValid() const { return start >= 0 && end >= start; }
    QString of(const QString& text) const { return isValid() ? text.mid(start, end - start) : QString(); }
};

struct Attribute
{
    QString name; // lower case
    QString value; // entities decoded
    Span whole; // name through the end of the value, as written
    Span rawValue; // the value as written, inside its quotes; empty span after the name when none
};

struct Element
{
    QString name; // lower case, prefix kept ("v:rect")
    Span startTag; // "<name ...>"
    Span endTag; // "</name>"; invalid when not written
    Span content; // from after the start tag to the end tag (or the end of what it holds)
    QList<Attribute> attributes; // in the order written; repeats dropped as the parser does

    const Attribute* attribute(QStringView name) const;
};

struct Doctype
{
    bool present = false;
    Span place; // the declaration as written
    QString name;
    QString publicId;
    QString systemId;

    // The declaration as it reads back ("<!DOCTYPE html>", with PUBLIC / SYSTEM ids when given).
    QString text() const;
};

// A comment as written: "<!--...-->", or a bogus one the tokenizer reads as a comment
// ("<?xml ...?>", "<!x>").
struct Comment
{
    Span whole;
    Span content; // inside "<!--" and its end; invalid for a bogus comment
};

class Document
{
public:
    // Read only when the HTML library, in a process of its own, read the page to its end into a
    // tree no deeper than ParseProbe::maxDepth (see judgePage), and only within the memory the
    // probe holds the library to: a page whose reading here would hold more is refused for memory.
    // Its verdict is the one judgePage(text, writtenSize) gives, so a caller that reads the page
    // anyway judges it this way, with one reading.
    explicit Document(QString text, qsizetype writtenSize = -1);

    const QString& text() const { return m_text; }
    const Doctype& doctype() const { return m_doctype; }
    // Elements whose start tag stands in the text, in the order of the text; tags the parser
    // implies (a missing <head>, <tbody>) are not here.
    const QList<Element>& elements() const { return m_elements; }
    // The first written element of that name (lower case), or null.
    const Element* first(QStringView name) const;
    // Every comment of the text, in the order of the text, wherever the parser puts it.
    const QList<Comment>& comments() const { return m_comments; }
    // The page was not read, and the document is empty. Every parse of HTML comes through here.
    bool refused() const { return !m_verdict.read(); }
    const Verdict& verdict() const { return m_verdict; }
    // Why, worded to follow "The message ".
    QString refusalReason() const { return m_verdict.reason(); }

private:
    Span doctypePlace() const;

    QString m_text;
    Doctype m_doctype;
    QList<Element> m_elements;
    QList<Comment> m_comments;
    Verdict m_verdict;
};

// The verdict of the HTML library's own parse on the text, from a process of its own, and of the
// memory reading it here would hold: the one a Document of it has. `writtenSize`: as
// ParseProbe::judge takes it.
Verdict judgePage(const QString& text, qsizetype writtenSize = -1);

// How many times the HTML library has read a page in this process (each Document read past the
// probe, judgePage's own readings among them): for tests that count a program's readings.
qint64 readingsInThisProcess();

// The text with each span replaced by its text. Spans must not overlap: of two that do, the one
// that starts later is replaced and the other left, so no text around them is lost.
QString replaceSpans(const QString& text, QList<std::pair<Span, QString>> replacements);

} // namespace html

// Moved as their bytes: a list of a page's elements grows in place.
Q_DECLARE_TYPEINFO(html::Span, Q_PRIMITIVE_TYPE);
Q_DECLARE_TYPEINFO(html::Attribute, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(html::Element, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(html::Comment, Q_RELOCATABLE_TYPE);
