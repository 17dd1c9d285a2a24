#include "platform/htmledit/WebHtmlEditor.h"

#include "platform/htmledit/CodeHighlighter.h"
#include "platform/htmledit/FixedPage.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QIcon>
#include <QKeyEvent>
#include <QKeySequence>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWebEngineScript>
#include <QWebEngineView>

#include <memory>

namespace htmledit {

namespace {

// How long we wait for the page: a large document keeps the page busy laying itself out before
// it answers, so the wait grows with the document.
constexpr int scriptTimeoutMs = 10000;
constexpr int timeoutMsPerKChars = 20;
// Each answer read back from the page carries at most this many characters.
constexpr qsizetype readPieceSize = 1 << 20;

// Marks the caret while the markup travels between the views.
const QString caretMark = QStringLiteral("<!--pv-caret-->");

// Puts the caret at the end of the body when the page has none yet (nothing clicked).
const char caretScript[] = "var s = window.getSelection();"
                           "if (!s.rangeCount || !document.body.contains(s.anchorNode)) {"
                           "  var r = document.createRange(); r.selectNodeContents(document.body);"
                           "  r.collapse(false); s.removeAllRanges(); s.addRange(r); }";

// Helpers of our scripts: the position `k` characters of text into a tree, the link at the
// caret, and the body's markup. A paragraph cannot hold a list, table or other block (the
// browser's list command puts one there): the parser would split it when the file is read
// again, so the markup handed out is split already and reads back unchanged.
const char textScript[] =
    "function pvAt(root, k) {"
    "  var w = document.createTreeWalker(root, NodeFilter.SHOW_TEXT), n, last = null;"
    "  while ((n = w.nextNode())) { if (k <= n.data.length) return [n, k];"
    "    k -= n.data.length; last = n; }"
    "  return last ? [last, last.data.length] : [root, root.childNodes.length]; }"
    "function pvLink() {"
    "  var s = window.getSelection(); if (!s.rangeCount) return null;"
    "  var n = s.anchorNode; n = n && n.nodeType === 3 ? n.parentNode : n;"
    "  var a = n && n.closest ? n.closest('a') : null;"
    "  return a && document.body.contains(a) ? a : null; }"
    "function pvBody() {"
    "  var b = document.body, blocks = /^(UL|OL|TABLE|DIV|BLOCKQUOTE|H[1-6]|HR|P|PRE)$/;"
    "  var bad = 'p > ul, p > ol, p > table, p > div, p > blockquote, p > h1, p > h2, p > h3,"
    " p > h4, p > h5, p > h6, p > hr, p > p, p > pre';"
    "  if (!b) return ''; if (!b.querySelector(bad)) return b.innerHTML;"
    "  var c = b.cloneNode(true), inner;"
    "  while ((inner = c.querySelector(bad))) {"
    "    var p = inner.parentNode, run = null;"
    "    while (p.firstChild) { var n = p.firstChild;"
    "      if (n.nodeType === 1 && blocks.test(n.tagName)) { p.parentNode.insertBefore(n, p); run = null; }"
    "      else if (!run && n.nodeType === 3 && !n.data.trim()) p.removeChild(n);"
    "      else { if (!run) { run = p.cloneNode(false); p.parentNode.insertBefore(run, p); }"
    "        run.appendChild(n); } }"
    "    p.parentNode.removeChild(p); }"
    "  return c.innerHTML; }"
    "function pvSelect(node) {"
    "  var r = document.createRange(); r.selectNode(node);"
    "  var s = window.getSelection(); s.removeAllRanges(); s.addRange(r); }"
    // The selected text, its first and last text nodes split at the selection's ends; white space
    // between table rows or list items is no text of the selection.
    "function pvPick(r, root) {"
    "  var w = document.createTreeWalker(root, NodeFilter.SHOW_TEXT), n, texts = [], out = [];"
    "  while ((n = w.nextNode())) if (r.intersectsNode(n)) texts.push([n,"
    "    n === r.startContainer ? r.startOffset : 0, n === r.endContainer ? r.endOffset : n.data.length]);"
    "  texts.forEach(function(x) { var t = x[0];"
    "    if (x[2] <= x[1]) return;"
    "    if (x[2] < t.data.length) t.splitText(x[2]);"
    "    if (x[1] > 0) t = t.splitText(x[1]);"
    "    if (!t.data.trim() && /^(TABLE|TBODY|THEAD|TFOOT|TR|UL|OL|SELECT)$/.test(t.parentNode.tagName)) return;"
    "    out.push(t); });"
    "  return out; }"
    // Runs `change` on the selected text nodes; the selection then covers what they became, and the
    // step can be undone.
    "function pvOnSelection(change) {"
    "  var s = window.getSelection(); if (!s.rangeCount) return;"
    "  var r = s.getRangeAt(0), root = r.commonAncestorContainer, before = document.body.innerHTML;"
    "  if (r.collapsed || !document.body.contains(root)) return;"
    "  if (root.nodeType === 3) root = root.parentNode;"
    "  var first = null, last = null;"
    "  pvPick(r, root).forEach(function(t) { var e = change(t); if (!first) first = e; last = e; });"
    "  if (!first || document.body.innerHTML === before) return;"
    "  var nr = document.createRange(); nr.setStartBefore(first); nr.setEndAfter(last);"
    "  s.removeAllRanges(); s.addRange(nr);"
    "  var u = window.pvUndo = (window.pvUndo || []); u.push([before, document.body.innerHTML]);"
    "  if (u.length > 20) u.shift(); window.pvRedo = []; }"
    "function pvInline(tag, name, value) {"
    "  pvOnSelection(function(t) { var e = document.createElement(tag);"
    "    if (name === 'style') e.style.cssText = value; else if (name) e.setAttribute(name, value);"
    "    t.parentNode.insertBefore(e, t); e.appendChild(t); return e; }); }"
    // Takes `node` out of its ancestor `top`: `top` is split around it, each part keeping
    // top's attributes as written, and the elements between keep wrapping the node.
    "function pvLift(node, top) {"
    "  var depth = 0; for (var p = node.parentNode; p !== top; p = p.parentNode) ++depth;"
    "  function part(r, atEnd) { var f = r.extractContents(), n = f, chain = [];"
    "    for (var i = 0; i < depth && n; ++i) { n = atEnd ? n.lastChild : n.firstChild; chain.push(n); }"
    "    for (var j = chain.length - 1; j >= 0; --j)"
    "      if (chain[j] && !chain[j].firstChild) chain[j].parentNode.removeChild(chain[j]);"
    "    if (!f.firstChild) return null; var c = top.cloneNode(false); c.appendChild(f); return c; }"
    "  var r = document.createRange(); r.setStart(top, 0); r.setEndBefore(node); var head = part(r, true);"
    "  r = document.createRange(); r.setStartAfter(node); r.setEnd(top, top.childNodes.length);"
    "  var tail = part(r, false);"
    "  if (head) top.parentNode.insertBefore(head, top);"
    "  if (tail) top.parentNode.insertBefore(tail, top.nextSibling);"
    "  while (top.firstChild) top.parentNode.insertBefore(top.firstChild, top);"
    "  top.parentNode.removeChild(top); }"
    // Taking bold, italic or underline off the selection. The browser's own command rewrites the
    // style of the cell or heading the format comes from: here a bare <b>, <i>, <u> (or its
    // kin) around the text is split off it, and a format that still comes from a style, a class
    // or the element's kind is set back by a span around the text alone. A link is never split
    // (one link made two): the bare element above a link that holds more than the text stays,
    // and the span goes inside the link. An underline cannot be set back from inside: where an
    // element that stays draws one (a link, a block's style, a <u> above such a link), the markup
    // is left alone rather than split for no change on screen.
    "function pvUnderlines(e) { return /underline/.test(getComputedStyle(e).textDecorationLine); }"
    "var pvFormats = {"
    "  bold: {tags: /^(B|STRONG)$/, reset: 'font-weight: normal', on: function(e) {"
    "    var w = getComputedStyle(e).fontWeight; return w === 'bold' || parseInt(w, 10) >= 600; }},"
    "  italic: {tags: /^(I|EM)$/, reset: 'font-style: normal', on: function(e) {"
    "    return getComputedStyle(e).fontStyle !== 'normal'; }},"
    "  underline: {tags: /^(U|INS)$/, reset: '', on: function(e) {"
    "    for (; e && e !== document.documentElement; e = e.parentElement) if (pvUnderlines(e)) return true;"
    "    return false; }}};"
    "function pvUnformat(kind) {"
    "  var f = pvFormats[kind];"
    "  function inline(e) { return e && e !== document.body && getComputedStyle(e).display === 'inline'; }"
    "  function lifted(e) { return inline(e) && f.tags.test(e.tagName) && !e.attributes.length; }"
    // The link that taking `t` out of an element above it would cut in two (it holds more than `t`).
    "  function cutLink(t) {"
    "    for (var e = t.parentNode; inline(e); e = e.parentNode) if (e.tagName === 'A')"
    "      for (var n = t; n !== e; n = n.parentNode) if (n.previousSibling || n.nextSibling) return e;"
    "    return null; }"
    "  pvOnSelection(function(t) {"
    "    if (!f.on(t.parentNode)) return t;"
    "    var link = cutLink(t);"
    "    if (!f.reset)"
    "      for (var s = t.parentNode, above = false; s && s !== document.documentElement; s = s.parentElement) {"
    "        if ((above || !lifted(s)) && pvUnderlines(s)) return t;"
    "        if (s === link) above = true; }"
    "    for (;;) { var top = null;"
    "      for (var e = t.parentNode; inline(e) && e !== link; e = e.parentNode)"
    "        if (lifted(e)) top = e;"
    "      if (!top) break; pvLift(t, top); }"
    "    if (!f.reset || !f.on(t.parentNode)) return t;"
    "    var span = document.createElement('span'); span.setAttribute('style', f.reset);"
    "    t.parentNode.insertBefore(span, t); span.appendChild(t); return span; }); }"
    // The browser's undo does not know our wraps: they are undone from their own snapshots while
    // the page still shows what the wrap left, the rest by the browser.
    "function pvUndoRedo(undo) {"
    "  var from = undo ? (window.pvUndo || []) : (window.pvRedo || []), b = document.body;"
    "  var step = from.length ? from[from.length - 1] : null;"
    "  if (b && step && step[undo ? 1 : 0] === b.innerHTML) {"
    "    from.pop(); b.innerHTML = step[undo ? 0 : 1];"
    "    var to = undo ? (window.pvRedo = window.pvRedo || []) : (window.pvUndo = window.pvUndo || []);"
    "    to.push(step); }"
    "  else document.execCommand(undo ? 'undo' : 'redo'); }";

// What a toolbar button runs in the page.
enum class Run
{
    Exec, // document.execCommand with `exec`
    Inline, // wraps the selected text in the element `exec`, or takes that format off it
    Window, // nothing here: the window asks the user first and answers through commandRequested
    Unlink, // selects the link at the caret, then removes it
    UndoRedo, // our wraps from their snapshots, else the browser's (`exec`: "true" for undo)
};

// One toolbar button; a row without a name is a separator.
struct ToolCommand
{
    const char* name;
    const char* text;
    const char* tip;
    Run run;
    const char* exec;
    QKeySequence::StandardKey standardKey;
    const char* keys; // portable text, several joined by "; "
    const char* icon;
};

constexpr auto noKey = QKeySequence::UnknownKey;

// clang-format off
constexpr ToolCommand toolCommands[] = {
    {"Bold", "B", "Bold", Run::Inline, "b", QKeySequence::Bold, nullptr, "format-text-bold"},
    {"Italic", "I", "Italic", Run::Inline, "i", QKeySequence::Italic, nullptr, "format-text-italic"},
    {"Underline", "U", "Underline", Run::Inline, "u", QKeySequence::Underline, nullptr, "format-text-underline"},
    {"ForeColor", "Colour", "Text colour", Run::Window, nullptr, noKey, nullptr, nullptr},
    {"BackColor", "Highlight", "Background colour", Run::Window, nullptr, noKey, nullptr, nullptr},
    {"RemoveFormat", "Plain", "Remove formatting", Run::Exec, "removeFormat", noKey, nullptr, "edit-clear"},
    {nullptr, nullptr, nullptr, Run::Exec, nullptr, noKey, nullptr, nullptr},
    {"InsertUnorderedList", "Bullets", "Bulleted list", Run::Exec, "insertUnorderedList", noKey, nullptr, nullptr},
    {"InsertOrderedList", "Numbers", "Numbered list", Run::Exec, "insertOrderedList", noKey, nullptr, nullptr},
    {"Outdent", "Outdent", "Decrease indent", Run::Exec, "outdent", noKey, nullptr, "format-indent-less"},
    {"Indent", "Indent", "Increase indent", Run::Exec, "indent", noKey, nullptr, "format-indent-more"},
    {"JustifyLeft", "Left", "Align left", Run::Exec, "justifyLeft", noKey, nullptr, "format-justify-left"},
    {"JustifyCenter", "Centre", "Centre", Run::Exec, "justifyCenter", noKey, nullptr, "format-justify-center"},
    {"JustifyRight", "Right", "Align right", Run::Exec, "justifyRight", noKey, nullptr, "format-justify-right"},
    {nullptr, nullptr, nullptr, Run::Exec, nullptr, noKey, nullptr, nullptr},
    {"CreateLink", "Link", "Insert or edit a link", Run::Window, nullptr, noKey, "Ctrl+K", nullptr},
    {"Unlink", "Unlink", "Remove the link", Run::Unlink, nullptr, noKey, nullptr, nullptr},
    {"InsertHorizontalRule", "Rule", "Horizontal rule", Run::Exec, "insertHorizontalRule", noKey, nullptr, nullptr},
    {"InsertTable", "Table", "Insert a table", Run::Window, nullptr, noKey, nullptr, nullptr},
    {"PictureFile", "Picture", "Insert a picture from a file", Run::Window, nullptr, noKey, nullptr, "insert-image"},
    {"RemoteImage", "Image from URL", "Insert a picture by its web address", Run::Window, nullptr, noKey, nullptr, nullptr},
    {nullptr, nullptr, nullptr, Run::Exec, nullptr, noKey, nullptr, nullptr},
    {"Undo", "Undo", "Undo", Run::UndoRedo, "true", noKey, "Ctrl+Z", "edit-undo"},
    {"Redo", "Redo", "Redo", Run::UndoRedo, "false", noKey, "Ctrl+Y; Ctrl+Shift+Z", "edit-redo"},
};
// clang-format on

QString commandScript(const ToolCommand& command)
{
    switch (command.run) {
    case Run::Exec:
        return QStringLiteral("document.execCommand('%1')").arg(QLatin1String(command.exec));
    case Run::Inline:
        // The browser's own command would also rewrite the styles around the selection (a
        // cell's font shorthand, its siblings) to keep their look: ours touch only the selection,
        // putting the format on and taking it off.
        return QStringLiteral("(function() { %1 var c = '%2';"
                              " if (document.queryCommandState(c)) pvUnformat(c);"
                              " else pvInline('%3'); })()")
            .arg(QLatin1String(textScript), QString::fromLatin1(command.name).toLower(), QLatin1String(command.exec));
    case Run::UndoRedo:
        return QStringLiteral("(function() { %1 pvUndoRedo(%2); })()")
            .arg(QLatin1String(textScript), QLatin1String(command.exec));
    case Run::Window:
        return QString();
    case Run::Unlink:
        return QStringLiteral(
                   "(function() { %1 var a = pvLink(); if (a) pvSelect(a); document.execCommand('unlink'); })()")
            .arg(QLatin1String(textScript));
    }
    return QString();
}

// The parser keeps the line break after a body start tag and moves the line ends after the body
// end tag into the body. Dropped here, so a message opened and saved again stays as it was
// instead of gaining blank lines with every save. `caret` follows the text it points into.
QString trimBodyEnds(QString html, qsizetype* caret = nullptr)
{
    if (html.startsWith(QLatin1Char('\n'))) {
        html.remove(0, 1);
        if (caret && *caret > 0)
            --*caret;
    }
    qsizetype end = html.size();
    while (end > 0 && (html.at(end - 1) == u' ' || html.at(end - 1) == u'\n' || html.at(end - 1) == u'\t' ||
                       html.at(end - 1) == u'\r'))
        --end;
    if (html.mid(end).contains(QLatin1Char('\n')))
        html = html.left(end) + QLatin1Char('\n');
    if (caret)
        *caret = std::min(*caret, html.size());
    return html;
}

// A caret in markup moved out of a tag it stands in, so the mark goes between tags.
qsizetype outsideTag(const QString& markup, qsizetype caret)
{
    caret = std::clamp<qsizetype>(caret, 0, markup.size());
    const qsizetype open = markup.lastIndexOf(QLatin1Char('<'), caret - 1);
    if (open < 0 || markup.lastIndexOf(QLatin1Char('>'), caret - 1) > open)
        return caret;
    const qsizetype close = markup.indexOf(QLatin1Char('>'), caret);
    return close < 0 ? markup.size() : close + 1;
}

} // namespace

WebHtmlEditor::WebHtmlEditor(QWidget* parent)
    : HtmlEditor(parent)
{
    setObjectName(QStringLiteral("HTMLed1"));
    m_web = new QWebEngineView(this);
    m_page = new FixedPage(m_web);
    m_web->setPage(m_page);
    connect(m_page, &FixedPage::shown, this, &WebHtmlEditor::documentShown);

    m_code = new QPlainTextEdit(this);
    m_code->setObjectName(QStringLiteral("codeView"));
    m_code->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_code->setFont(QFont(QStringLiteral("Monospace")));
    new CodeHighlighter(m_code->document());

    m_stack = new QStackedWidget(this);
    m_stack->addWidget(m_web);
    m_stack->addWidget(m_code);

    m_tools = new QToolBar(this);
    m_tools->setObjectName(QStringLiteral("editorTools"));
    buildToolBar();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_tools);
    layout->addWidget(m_stack, 1);
    setFocusProxy(m_web);
    // The page's focus proxy claims the keys of its own editing (Ctrl+K, Ctrl+I, Ctrl+Z...) before
    // any shortcut is tried, and it is made and replaced by the browser: the keys of our commands
    // are taken from it on their way, whatever receives them.
    qApp->installEventFilter(this);
}

WebHtmlEditor::~WebHtmlEditor() = default;

bool WebHtmlEditor::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::FocusIn && type != QEvent::ShortcutOverride && type != QEvent::KeyPress)
        return HtmlEditor::eventFilter(watched, event);
    QWidget* focus = QApplication::focusWidget();
    if (type == QEvent::FocusIn) {
        // Only compared: a focus event may come to an item still being made.
        if (watched == focus && m_web->isAncestorOf(focus))
            giveCaret();
        return HtmlEditor::eventFilter(watched, event);
    }
    if (!focus || !isAncestorOf(focus) || !isCommandKey(*static_cast<QKeyEvent*>(event)))
        return HtmlEditor::eventFilter(watched, event);
    // Left unclaimed, the key goes to its command's shortcut; a key still coming as a press is a
    // command's that is off in this view, and the view does nothing with it either.
    event->ignore();
    return true;
}

void WebHtmlEditor::giveCaret()
{
    // A page focused without a click has no caret, and what is typed into it is lost.
    if (m_page->isShown())
        m_page->runJavaScript(QLatin1String(caretScript), QWebEngineScript::ApplicationWorld);
}

bool WebHtmlEditor::isCommandKey(const QKeyEvent& event) const
{
    const QKeySequence pressed(QKeyCombination(event.modifiers() & ~Qt::KeypadModifier, Qt::Key(event.key())));
    for (const QAction* action : m_tools->actions())
        if (action->shortcuts().contains(pressed))
            return true;
    return false;
}

QAction* WebHtmlEditor::addCommand(const QString& name,
                                   const QString& text,
                                   const QString& tip,
                                   const QString& script,
                                   const QList<QKeySequence>& keys,
                                   const QString& icon)
{
    QAction* action =
        m_tools->addAction(QIcon::fromTheme(icon), text, this, [this, name, script] { runCommand(name, script); });
    action->setObjectName(name);
    action->setShortcuts(keys);
    // The keys work wherever the focus is in the window, the page included (eventFilter).
    action->setShortcutContext(Qt::WindowShortcut);
    addAction(action);
    action->setToolTip(
        keys.isEmpty() ? tip : QStringLiteral("%1 (%2)").arg(tip, keys.first().toString(QKeySequence::NativeText)));
    return action;
}

QComboBox*
WebHtmlEditor::addChoice(const char* name, const QString& tip, const QString& command, const QStringList& items)
{
    auto* box = new QComboBox(m_tools);
    box->setObjectName(QLatin1String(name));
    box->setToolTip(tip);
    box->setFocusPolicy(Qt::NoFocus);
    box->addItems(items);
    m_tools->addWidget(box);
    connect(box, &QComboBox::activated, this, [this, box, command, name](int index) {
        const QString value = box->itemData(index).toString();
        box->setCurrentIndex(0);
        if (value.isEmpty())
            return;
        // Font and size wrap the selection as the inline commands do; a paragraph style is a block's.
        const QString attribute = command == u"fontName"   ? QStringLiteral("face")
                                  : command == u"fontSize" ? QStringLiteral("size")
                                                           : QString();
        runCommand(QLatin1String(name),
                   attribute.isEmpty()
                       ? QStringLiteral("document.execCommand('%1', false, %2)").arg(command, jsString(value))
                       : QStringLiteral("(function() { %1 pvInline('font', '%2', %3); })()")
                             .arg(QLatin1String(textScript), attribute, jsString(value)));
    });
    return box;
}

void WebHtmlEditor::buildToolBar()
{
    addFormatChoices();
    m_tools->addSeparator();
    addCommands();
}

void WebHtmlEditor::addFormatChoices()
{
    QComboBox* style = addChoice("FormatBlock", tr("Paragraph style"), QStringLiteral("formatBlock"), {tr("Style")});
    for (const auto& [text, tag] :
         {std::pair{tr("Paragraph"), "p"}, {tr("Heading 1"), "h1"}, {tr("Heading 2"), "h2"}, {tr("Heading 3"), "h3"}})
        style->addItem(text, QLatin1String(tag));
    QComboBox* font = addChoice("FontName", tr("Font"), QStringLiteral("fontName"), {tr("Font")});
    for (const char* family :
         {"Arial", "Courier New", "Georgia", "Tahoma", "Times New Roman", "Trebuchet MS", "Verdana"})
        font->addItem(QLatin1String(family), QLatin1String(family));
    QComboBox* size = addChoice("FontSize", tr("Font size"), QStringLiteral("fontSize"), {tr("Size")});
    for (const auto& [points, value] :
         {std::pair{8, "1"}, {10, "2"}, {12, "3"}, {14, "4"}, {18, "5"}, {24, "6"}, {36, "7"}})
        size->addItem(tr("%1 pt").arg(points), QLatin1String(value));
}

void WebHtmlEditor::addCommands()
{
    for (const ToolCommand& command : toolCommands) {
        if (!command.name) {
            m_tools->addSeparator();
            continue;
        }
        QList<QKeySequence> keys;
        if (command.standardKey != QKeySequence::UnknownKey)
            keys << QKeySequence(command.standardKey);
        if (command.keys)
            keys << QKeySequence::listFromString(tr(command.keys));
        addCommand(QLatin1String(command.name),
                   tr(command.text),
                   tr(command.tip),
                   commandScript(command),
                   keys,
                   command.icon ? QLatin1String(command.icon) : QString());
    }
}

void WebHtmlEditor::setDocumentHtml(const QString& html)
{
    expectDocumentSize(html.size());
    m_page->showHtml(html, m_baseUrl);
}

void WebHtmlEditor::expectDocumentSize(qsizetype chars)
{
    m_timeoutMs = scriptTimeoutMs + int(std::min<qsizetype>(chars / 1000 * timeoutMsPerKChars, 600000));
}

void WebHtmlEditor::documentShown(bool ok)
{
    if (!ok)
        return;
    m_page->runJavaScript(QStringLiteral("document.designMode = 'on';"), QWebEngineScript::ApplicationWorld);
    applyBodyLook();
    // The page took the focus before it was filled.
    if (m_web->isAncestorOf(QApplication::focusWidget()))
        giveCaret();
    if (m_view == View::Code) {
        m_codeShown =
            readString(QStringLiteral("(function() { %1 return pvBody(); })()").arg(QLatin1String(textScript)))
                .value_or(QString());
        m_codeLead = 0;
        m_code->setPlainText(m_codeShown);
    }
}

bool WebHtmlEditor::waitForLoad()
{
    if (m_page->isShown())
        return true;
    QEventLoop loop;
    QTimer::singleShot(m_timeoutMs, &loop, &QEventLoop::quit);
    const auto connection = connect(m_page, &FixedPage::shown, &loop, &QEventLoop::quit);
    loop.exec();
    disconnect(connection);
    return m_page->isShown();
}

std::optional<QVariant> WebHtmlEditor::runScript(const QString& script)
{
    if (!waitForLoad())
        return std::nullopt;
    // The answer may come after we gave up waiting: it then lands in state nobody reads.
    struct Wait
    {
        QEventLoop* loop = nullptr;
        std::optional<QVariant> result;
    };
    auto wait = std::make_shared<Wait>();
    QEventLoop loop;
    wait->loop = &loop;
    m_page->runJavaScript(script, QWebEngineScript::ApplicationWorld, [wait](const QVariant& value) {
        wait->result = value;
        if (wait->loop)
            wait->loop->quit();
    });
    if (!wait->result) {
        QTimer::singleShot(m_timeoutMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    wait->loop = nullptr;
    return wait->result;
}

std::optional<QString> WebHtmlEditor::readString(const QString& expression)
{
    const std::optional<QVariant> length =
        runScript(QStringLiteral("window.pvOut = String(%1); window.pvOut.length").arg(expression));
    if (!length || !length->isValid())
        return std::nullopt;
    const qsizetype total = length->toLongLong();
    QString text;
    text.reserve(total);
    while (text.size() < total) {
        const std::optional<QVariant> piece =
            runScript(QStringLiteral("window.pvOut.substr(%1, %2)").arg(text.size()).arg(readPieceSize));
        if (!piece || piece->typeId() != QMetaType::QString || piece->toString().isEmpty())
            break;
        text += piece->toString();
    }
    m_page->runJavaScript(QStringLiteral("delete window.pvOut;"), QWebEngineScript::ApplicationWorld);
    if (text.size() != total)
        return std::nullopt;
    return text;
}

std::optional<QString> WebHtmlEditor::documentHtml()
{
    if (m_view == View::Code)
        return m_code->toPlainText();
    const std::optional<QString> body =
        readString(QStringLiteral("(function() { %1 return pvBody(); })()").arg(QLatin1String(textScript)));
    if (!body)
        return std::nullopt;
    return trimBodyEnds(*body);
}

std::optional<QString> WebHtmlEditor::documentText()
{
    if (m_view == View::Code)
        putCodeIntoPage(-1); // the text comes from the page
    return readString(QStringLiteral("document.body ? document.body.innerText : ''"));
}

void WebHtmlEditor::insertAtCaret(const QString& text)
{
    if (m_view == View::Code) {
        m_code->insertPlainText(text);
        m_code->setFocus();
        return;
    }
    runScript(QStringLiteral("if (document.body) { %1 document.execCommand('insertText', false, %2); }")
                  .arg(QLatin1String(caretScript), jsString(text)));
    m_web->setFocus();
}

void WebHtmlEditor::insertImage(const QString& url)
{
    if (m_view == View::Code) {
        m_code->insertPlainText(QStringLiteral("<img src=\"%1\">").arg(url.toHtmlEscaped()));
        return;
    }
    runScript(QStringLiteral("if (document.body) { %1 document.execCommand('insertImage', false, %2); }")
                  .arg(QLatin1String(caretScript), jsString(url)));
}

Link WebHtmlEditor::selectedLink()
{
    if (m_view != View::Edit)
        return {};
    const QVariantList found = runScript(QStringLiteral("(function() { %1 var a = pvLink();"
                                                        " return a ? [a.getAttribute('href') || '', a.textContent]"
                                                        " : ['', window.getSelection().toString()]; })()")
                                             .arg(QLatin1String(textScript)))
                                   .value_or(QVariant())
                                   .toList();
    if (found.size() != 2)
        return {};
    return {found[0].toString(), found[1].toString()};
}

void WebHtmlEditor::setLink(const Link& link)
{
    if (m_view != View::Edit)
        return;
    // A new text, or no selection to make a link of, puts the link in as markup; otherwise the
    // selection keeps its formatting and becomes the link.
    runScript(
        QStringLiteral("(function(href, text) { %1 if (!document.body) return; %2"
                       " var a = pvLink(); if (a) pvSelect(a);"
                       " var s = window.getSelection();"
                       " if (!href) { document.execCommand('unlink'); return; }"
                       " if (a) document.execCommand('unlink');"
                       " if (s.isCollapsed || (text && text !== s.toString())) {"
                       "   var e = document.createElement('a'); e.setAttribute('href', href);"
                       "   e.textContent = text || href;"
                       "   document.execCommand('insertHTML', false, e.outerHTML);"
                       " } else document.execCommand('createLink', false, href); })(%3, %4)")
            .arg(QLatin1String(textScript), QLatin1String(caretScript), jsString(link.address), jsString(link.text)));
}

void WebHtmlEditor::insertTable(int rows, int columns)
{
    if (m_view != View::Edit || rows < 1 || columns < 1)
        return;
    const QString row =
        QStringLiteral("<tr>") + QStringLiteral("<td>&nbsp;</td>").repeated(columns) + QStringLiteral("</tr>");
    const QString table = QStringLiteral("<table border=\"1\" cellpadding=\"4\" cellspacing=\"0\"><tbody>") +
                          row.repeated(rows) + QStringLiteral("</tbody></table>");
    runScript(QStringLiteral("if (document.body) { %1 document.execCommand('insertHTML', false, %2); }")
                  .arg(QLatin1String(caretScript), jsString(table)));
}

void WebHtmlEditor::setColour(ColourTarget target, const QString& colour)
{
    if (m_view != View::Edit)
        return;
    runScript(
        QStringLiteral("(function() { %1 pvInline(%2, %3, %4); })()")
            .arg(QLatin1String(textScript),
                 target == ColourTarget::Text ? QStringLiteral("'font'") : QStringLiteral("'span'"),
                 target == ColourTarget::Text ? QStringLiteral("'color'") : QStringLiteral("'style'"),
                 jsString(target == ColourTarget::Text ? colour : QStringLiteral("background-color: ") + colour)));
}

void WebHtmlEditor::toggleView()
{
    if (m_view == View::Edit) {
        // The body's markup with a mark where the caret is, so the code view opens there.
        const std::optional<QString> marked = readString(
            QStringLiteral(
                "(function() { %1 var b = document.body; if (!b) return '';"
                " var h = pvBody(), s = window.getSelection();"
                " if (!s.rangeCount || !b.contains(s.anchorNode)) return h;"
                " var r = s.getRangeAt(0), before = document.createRange();"
                " before.selectNodeContents(b); before.setEnd(r.startContainer, r.startOffset);"
                " var t = document.createElement('template'); t.innerHTML = h;"
                " var at = pvAt(t.content, before.toString().length), mark = document.createComment('pv-caret');"
                " if (at[0].nodeType === 3) { var rest = at[0].splitText(at[1]); rest.parentNode.insertBefore(mark, "
                "rest); }"
                " else at[0].appendChild(mark);"
                " return t.innerHTML; })()")
                .arg(QLatin1String(textScript)));
        QString markup = marked.value_or(QString());
        qsizetype caret = markup.indexOf(caretMark);
        if (caret >= 0)
            markup.remove(caret, caretMark.size());
        m_codeLead = markup.startsWith(QLatin1Char('\n')) ? 1 : 0;
        m_codeShown = trimBodyEnds(markup, &caret);
        m_code->setPlainText(m_codeShown);
        m_view = View::Code;
        m_stack->setCurrentWidget(m_code);
        QTextCursor cursor = m_code->textCursor();
        cursor.setPosition(int(std::max<qsizetype>(caret, 0)));
        m_code->setTextCursor(cursor);
        m_code->centerCursor();
    } else {
        putCodeIntoPage(m_code->textCursor().position());
        m_view = View::Edit;
        m_stack->setCurrentWidget(m_web);
    }
    setFocusProxy(m_stack->currentWidget());
    updateTools();
    emit viewChanged(int(m_view));
}

void WebHtmlEditor::putCodeIntoPage(qsizetype caret)
{
    const QString typed = m_code->toPlainText();
    if (typed != m_codeShown) {
        m_codeLead = 0;
        expectDocumentSize(typed.size());
        runScript(QStringLiteral("if (document.body) document.body.innerHTML = %1;").arg(jsString(typed)));
        m_codeShown = typed;
    }
    if (caret < 0)
        return;
    // The caret goes to the same place in the text of the page (which may still hold the line
    // break the code view left out at its start).
    QString marked = typed;
    marked.insert(outsideTag(typed, caret), caretMark);
    runScript(QStringLiteral(
                  "(function(marked) { %1 var b = document.body; if (!b) return;"
                  " var t = document.createElement('template'); t.innerHTML = marked;"
                  " var w = document.createTreeWalker(t.content, NodeFilter.SHOW_TEXT | NodeFilter.SHOW_COMMENT);"
                  " var k = 0, n; while ((n = w.nextNode())) {"
                  "   if (n.nodeType === 8) { if (n.data === 'pv-caret') break; } else k += n.data.length; }"
                  " if (!n) return;"
                  " var at = pvAt(b, k + %3), r = document.createRange(); r.setStart(at[0], at[1]); r.collapse(true);"
                  " var s = window.getSelection(); s.removeAllRanges(); s.addRange(r);"
                  " var e = at[0].nodeType === 3 ? at[0].parentElement : at[0];"
                  " if (e && e.scrollIntoView) e.scrollIntoView({block: 'nearest'}); })(%2)")
                  .arg(QLatin1String(textScript), jsString(marked), QString::number(m_codeLead)));
}

void WebHtmlEditor::setBodyLook(const BodyLook& look)
{
    m_look = look;
    if (m_page->isShown())
        applyBodyLook();
}

void WebHtmlEditor::applyBodyLook()
{
    if (!m_look)
        return;
    const BodyLook& look = *m_look;
    const QString script =
        QStringLiteral("(function(b) { if (!b) return;"
                       " function set(n, v) { if (v) b.setAttribute(n, v); else b.removeAttribute(n); }"
                       " set('bgcolor', %1); set('background', %2); b.style.backgroundRepeat = %3;"
                       " set('link', %4); set('alink', %5); set('vlink', %6);"
                       " if (!b.getAttribute('style')) b.removeAttribute('style'); })(document.body);")
            .arg(jsString(look.bgColor),
                 jsString(look.background),
                 jsString(look.noRepeat ? QStringLiteral("no-repeat") : QString()),
                 jsString(look.link),
                 jsString(look.alink),
                 jsString(look.vlink));
    m_page->runJavaScript(script, QWebEngineScript::ApplicationWorld);
}

void WebHtmlEditor::updateTools()
{
    // The code view is plain text: only pictures go in there, and undo is its own.
    const bool edit = m_view == View::Edit;
    for (QAction* action : m_tools->actions()) {
        const QString name = action->objectName();
        if (!name.isEmpty())
            action->setEnabled(edit || name == u"PictureFile" || name == u"RemoteImage" || name == u"Undo" ||
                               name == u"Redo");
    }
    for (QComboBox* box : m_tools->findChildren<QComboBox*>())
        box->setEnabled(edit);
}

void WebHtmlEditor::runCommand(const QString& name, const QString& script)
{
    bool handled = false;
    emit commandRequested(name, &handled);
    if (handled || script.isEmpty())
        return;
    if (m_view == View::Code) {
        if (name == u"Undo")
            m_code->undo();
        else if (name == u"Redo")
            m_code->redo();
        return;
    }
    runScript(script);
}

} // namespace htmledit
