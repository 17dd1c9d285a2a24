#include "SenderFixture.h"
#include "common/core/FilterStatement.h"
#include "common/core/Phrases.h"
#include "common/core/RecipientQuery.h"
#include "common/core/RunProgress.h"
#include "common/widgets/CustomButton.h"
#include "common/widgets/WindowPlacement.h"
#include "fixtures/SmtpSink.h"
#include "platform/mail/CurlSmtpClient.h"
#include "sender/CampaignFiles.h"
#include "sender/MailSmtpPort.h"
#include "sender/ProcessStatus.h"
#include "sender/RunMeter.h"
#include "sender/WindowRun.h"
#include "support/ScreenRun.h"
#include "support/WindowManager.h"
#include "support/XDisplay.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProgressBar>
#include <QScreen>
#include <QSettings>
#include <QThread>
#include <QTimer>
#include <QtTest/QTest>

#include <functional>
#include <gtest/gtest.h>

using namespace sender;

// Readable texts in failure messages.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

QString text(const QWidget& window, const char* label)
{
    const auto* found = window.findChild<QLabel*>(QString::fromLatin1(label));
    return found ? found->text() : QStringLiteral("(no %1)").arg(QLatin1String(label));
}

TEST(ProcessStatusWindow, everyCloseAndStopRequestStopsTheRun)
{
    bool stop = false;
    ProcessStatus window(stop);
    window.setTitle("Velmoran Sender 42");
    window.showWindow();
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_NE(QApplication::activeWindow(), &window);
    EXPECT_EQ(window.windowTitle(), "Velmoran Sender 42");

    EXPECT_FALSE(window.close()); // refused
    EXPECT_TRUE(stop);
    EXPECT_TRUE(window.isVisible());

    stop = false;
    QTest::keyClick(&window, Qt::Key_S, Qt::AltModifier | Qt::ShiftModifier);
    EXPECT_TRUE(stop);

    stop = false;
    auto* button = window.findChild<CustomButton*>("cmdStop");
    ASSERT_TRUE(button);
    emit button->Click();
    EXPECT_TRUE(stop);

    window.setStatus("Sending email #3");
    window.setError("Timed out");
    EXPECT_EQ(text(window, "ActionItemStatus"), "Sending email #3");
    EXPECT_EQ(text(window, "lblError"), "Timed out");
}

// It opens at its own place near the screen's top left, not over the commands at the bottom right
// of the windows below it, or where the user last moved it.
TEST(ProcessStatusWindow, opensAtItsPlaceOrWhereTheUserLeftIt)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen->availableGeometry();
    QSettings settings(QStringLiteral("Postvane"), QStringLiteral("Postvane"));
    settings.remove(QStringLiteral("ProcessStatus"));
    {
        bool stop = false;
        ProcessStatus window(stop);
        window.showWindow();
        EXPECT_EQ(window.pos(), screen->geometry().topLeft() + QPoint(134, 133));
        EXPECT_TRUE(area.contains(window.frameGeometry()));
        // Ended on an error, taller: still wholly on the screen.
        window.showEnded(QStringLiteral("The server refused the login.\nA second line.\nA third line."));
        EXPECT_TRUE(area.contains(window.frameGeometry()));
    }
    // Moved by the user to near the bottom right corner of the screen (twips, 15 to a pixel).
    const QPoint moved = area.bottomRight() - QPoint(500, 300);
    settings.setValue(QStringLiteral("ProcessStatus/Left"), moved.x() * placement::twipsPerPixel);
    settings.setValue(QStringLiteral("ProcessStatus/Top"), moved.y() * placement::twipsPerPixel);
    settings.sync();
    bool stop = false;
    ProcessStatus window(stop);
    window.showWindow();
    EXPECT_EQ(window.pos(), moved);
    settings.remove(QStringLiteral("ProcessStatus"));
}

TEST(ProcessStatusWindow, opensWhollyOnTheScreen)
{
    const QSize frame(470, 280);
    const QRect screen(0, 0, 1024, 768);
    const struct
    {
        const char* name;
        QRect screen;
        QRect available;
        std::optional<QPoint> stored;
        QPoint expected;
    } cases[] = {
        {"1024x768", screen, screen, std::nullopt, {134, 133}},
        {"a panel along the top", screen, QRect(0, 30, 1024, 738), std::nullopt, {134, 133}},
        {"a second screen right of the first", QRect(1024, 0, 800, 600), QRect(1024, 0, 800, 600), {}, {1158, 133}},
        {"too small for its place", QRect(0, 0, 560, 380), QRect(0, 0, 560, 380), std::nullopt, {90, 100}},
        {"smaller than the window", QRect(0, 0, 400, 200), QRect(0, 0, 400, 200), std::nullopt, {0, 0}},
        {"moved by the user", screen, screen, QPoint(500, 400), {500, 400}},
        {"moved partly off the screen", screen, screen, QPoint(600, 400), {554, 400}},
        {"moved on a larger screen", screen, screen, QPoint(1500, 900), {554, 488}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ProcessStatus::openingPlace(c.screen, c.available, frame, c.stored), c.expected);
    }
}

// At 1024x768 the window opens at its own place, wholly on the screen (the program started on a
// screen of that size: the test runs itself again).
TEST(ProcessStatusWindow, opensAtItsPlaceOnA1024x768Screen)
{
    if (!onChosenScreen()) {
        const QString failure = failureOnScreen(QSize(1024, 768));
        EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
        return;
    }
    const QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_EQ(screen->geometry(), QRect(0, 0, 1024, 768));
    bool stop = false;
    ProcessStatus window(stop);
    window.showWindow();
    EXPECT_EQ(window.frameGeometry().topLeft(), QPoint(134, 133)); // the frame's corner, not the client area's
    EXPECT_TRUE(screen->availableGeometry().contains(window.frameGeometry()));
}

// The window keeps its size: the window manager offers no maximise and no resize (equal minimum
// and maximum sizes, no maximise button), also once it has grown to show an error.
void expectFixedSize(const ProcessStatus& window)
{
    EXPECT_EQ(window.minimumSize(), window.maximumSize());
    EXPECT_EQ(window.size(), window.minimumSize());
    EXPECT_FALSE(window.windowFlags() & Qt::WindowMaximizeButtonHint);
}

std::string frameText(const QWidget& window)
{
    const QRect frame = window.frameGeometry();
    return QStringLiteral("frame %1,%2 %3x%4")
        .arg(frame.x())
        .arg(frame.y())
        .arg(frame.width())
        .arg(frame.height())
        .toStdString();
}

// Wherever the user last left it, and whatever screen it opens on now, its whole frame lies on
// the available screen, also once it has grown to show an error. Run on two screens offscreen,
// and on X11 without a window manager and under openbox (tests/sender/CMakeLists.txt).
TEST(ProcessStatusWindow, itsFrameLiesOnTheScreenWhereverItWasLeft)
{
    if (!onChosenScreen()) {
        expectPassesOnScreens({QSize(800, 600), QSize(1024, 768)});
        return;
    }
    const WindowManager manager;
    const QString managing = manager.waitUntilManaging();
    ASSERT_TRUE(managing.isEmpty()) << managing.toStdString();
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen->availableGeometry();
    const struct
    {
        const char* name;
        std::optional<QPoint> stored;
    } cases[] = {
        {"none stored", std::nullopt},
        {"far right and down", QPoint(2000, 2000)},
        {"negative", QPoint(-500, -300)},
        {"half off the right edge", QPoint(area.right() - 230, area.top() + 100)},
    };
    QSettings settings(QStringLiteral("Postvane"), QStringLiteral("Postvane"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settings.remove(QStringLiteral("ProcessStatus"));
        if (c.stored) {
            settings.setValue(QStringLiteral("ProcessStatus/Left"), c.stored->x() * placement::twipsPerPixel);
            settings.setValue(QStringLiteral("ProcessStatus/Top"), c.stored->y() * placement::twipsPerPixel);
        }
        settings.sync();
        bool stop = false;
        ProcessStatus window(stop);
        window.setTitle("Velmoran Sender 42");
        window.setCampaign("Spring Sale For Our Best Customers");
        window.showWindow();
        // Mapped by a window manager that has finished starting: on a starved core, as late as it frames it.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 60000));
        EXPECT_TRUE(QTest::qWaitFor([&] { return area.contains(window.frameGeometry()); }, 60000)) << frameText(window);
        if (!c.stored) {
            EXPECT_EQ(window.frameGeometry().topLeft(), screen->geometry().topLeft() + ProcessStatus::designPlace);
        }
        expectFixedSize(window);

        // The figures come once the recipients are counted, with the bar of what is done.
        window.setProgressSource([] {
            RunProgress progress;
            progress.total = 10;
            progress.left = 10;
            return progress;
        });
        QApplication::processEvents();
        EXPECT_TRUE(window.findChild<QProgressBar*>("prgSent")->isVisible());
        EXPECT_TRUE(QTest::qWaitFor([&] { return area.contains(window.frameGeometry()); }, 60000)) << frameText(window);
        expectFixedSize(window);

        // An error line as a run shows it, then the reason a run ended on.
        const int shown = window.height();
        window.setError("Timed out connecting to the SMTP server: someone.with.a.long.address@example.org, and "
                        "a reason that takes a second line");
        EXPECT_GT(window.height(), shown);
        expectFixedSize(window);
        window.showEnded("The server refused the login.\nA second line.\nA third line.\nA fourth line.");
        expectFixedSize(window);
        EXPECT_TRUE(QTest::qWaitFor([&] { return area.contains(window.frameGeometry()); }, 60000)) << frameText(window);
    }
    settings.remove(QStringLiteral("ProcessStatus"));
}

// A place the user picks for the window stands: moved (through the window manager, as a pager or a
// drag moves it) as soon as its frame lies at its place, while it is still watched there, just after a
// window manager started after it framed it, and before an error line makes it taller, its frame is
// where it was put two seconds later. Put at the foot of the area and grown twice at once, it moves up
// only as far as it takes, its left edge kept: the second growth comes while the window manager has
// not yet answered the move the first one asked. On X11 under openbox (tests/sender/CMakeLists.txt).
TEST(ProcessStatusWindow, aPlaceTheUserPicksStands)
{
    if (!onChosenScreen() || QGuiApplication::platformName() != QLatin1String("xcb") ||
        qEnvironmentVariableIsEmpty("PV_WINDOW_MANAGER"))
        GTEST_SKIP() << "looked at on an X display under a window manager only";
    const XDisplay display;
    ASSERT_TRUE(display.isOpen());
    enum class Moment
    {
        InItsPlace,
        WhileWatched,
        AfterALateFrame,
        BeforeItGrows,
        AtTheFootBeforeItGrowsTwice,
    };
    const struct
    {
        const char* name;
        Moment moment;
    } cases[] = {
        {"in its place", Moment::InItsPlace},
        {"while watched", Moment::WhileWatched},
        {"after a late frame", Moment::AfterALateFrame},
        {"before it grows", Moment::BeforeItGrows},
        {"at the foot of the area, before it grows twice", Moment::AtTheFootBeforeItGrowsTwice},
    };
    QSettings settings(QStringLiteral("Postvane"), QStringLiteral("Postvane"));
    const QString title = QStringLiteral("Velmoran Sender 42");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settings.remove(QStringLiteral("ProcessStatus"));
        settings.sync();
        std::optional<WindowManager> manager;
        if (c.moment != Moment::AfterALateFrame) {
            manager.emplace();
            const QString managing = manager->waitUntilManaging();
            ASSERT_TRUE(managing.isEmpty()) << managing.toStdString();
        }
        const QScreen* screen = QGuiApplication::primaryScreen();
        const QRect area = screen->availableGeometry();
        bool stop = false;
        ProcessStatus window(stop);
        window.setTitle(title);
        window.setCampaign("Spring Sale For Our Best Customers");
        window.showWindow();

        std::optional<XDisplay::Frame> frame;
        if (c.moment == Moment::AfterALateFrame) {
            QTest::qWait(1000);
            manager.emplace();
            const QString managing = manager->waitUntilManaging();
            ASSERT_TRUE(managing.isEmpty()) << managing.toStdString();
            const XDisplay::Rest rest = display.restOf(title, display.workArea(), true, 60000);
            ASSERT_TRUE(rest.rested) << "never came to rest framed on the work area: "
                                     << (rest.last ? frameText(*rest.last) : std::string("not shown"));
            frame = rest.last;
        } else {
            const QPoint place = screen->geometry().topLeft() + ProcessStatus::designPlace;
            const auto inItsPlace = [&] {
                frame = display.frameOf(title);
                return frame && frame->framed && frame->outer.topLeft() == place;
            };
            ASSERT_TRUE(QTest::qWaitFor(inItsPlace, 60000))
                << "never framed in its place: " << (frame ? frameText(*frame) : std::string("not shown"));
            if (c.moment == Moment::WhileWatched)
                QTest::qWait(500);
        }

        // Right of the middle and up, with room below to grow; or on the area's bottom edge.
        const QSize size = frame->outer.size();
        const bool atTheFoot = c.moment == Moment::AtTheFootBeforeItGrowsTwice;
        const QPoint put =
            atTheFoot ? placement::keptOnArea(area, QPoint(area.left() + 150, area.bottom()), size)
                      : placement::keptOnArea(
                            area, area.center() - QPoint(size.width() / 2, size.height() / 2) + QPoint(40, -60), size);
        ASSERT_NE(put, frame->outer.topLeft());
        ASSERT_TRUE(display.moveFrame(title, put));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                frame = display.frameOf(title);
                return frame && frame->outer.topLeft() == put;
            },
            30000))
            << "the window manager never moved it: " << (frame ? frameText(*frame) : std::string("not shown"));
        if (c.moment == Moment::BeforeItGrows || atTheFoot) {
            // Once the window has heard of its new place: a size set before that is set with the place
            // Qt knew, which Qt cannot leave out.
            ASSERT_TRUE(QTest::qWaitFor([&] { return window.frameGeometry().topLeft() == put; }, 30000))
                << frameText(window);
            const int shown = window.height();
            if (atTheFoot)
                window.setError("Timed out connecting to the SMTP server: a reason that takes a second line, "
                                "and a third one to be sure it does");
            window.showEnded("The server refused the login.\nA second line.\nA third line.\nA fourth line.");
            ASSERT_GT(window.height(), shown);
        }
        QTest::qWait(2000);
        frame = display.frameOf(title);
        ASSERT_TRUE(frame.has_value());
        EXPECT_EQ(frame->outer.topLeft(), atTheFoot ? placement::keptOnArea(area, put, frame->outer.size()) : put)
            << frameText(*frame);
        EXPECT_TRUE(area.contains(frame->outer)) << frameText(*frame);
    }
    settings.remove(QStringLiteral("ProcessStatus"));
}

// The whole of a line is on the window: the label lies inside it and is tall enough for its text at
// its width, however the text breaks (a word too long for a line breaks anywhere).
void expectShownWhole(const ProcessStatus& window, const char* name, const QString& expected)
{
    const auto* label = window.findChild<QLabel*>(QString::fromLatin1(name));
    ASSERT_NE(label, nullptr) << name;
    EXPECT_EQ(label->text(), expected);
    EXPECT_TRUE(label->isVisible());
    EXPECT_TRUE(window.rect().contains(QRect(label->mapTo(&window, QPoint(0, 0)), label->size())))
        << name << " lies outside the window";
    const QFontMetrics metrics(label->font());
    const int width = std::max(1, label->contentsRect().width());
    const int lines = int((metrics.horizontalAdvance(expected) + width - 1) / width);
    EXPECT_GE(label->contentsRect().height(), lines * metrics.height())
        << name << ": " << label->contentsRect().height() << " px high for " << lines << " line(s) of "
        << metrics.height() << " px";
}

// Every line the run writes is shown whole in the window of fixed width: a line too long for it
// wraps, also inside a word too long for a line (an address, a server's unbroken token), and the
// window grows; it still has one size the window manager cannot change, and lies on the screen.
TEST(ProcessStatusWindow, everyLineIsShownWholeAfterItIsSet)
{
    const QString address = QStringLiteral("waiting.for.its.turn.at.a.server.that.refuses.it.now@example.com");
    ASSERT_EQ(address.size(), 64);
    const QString token = QStringLiteral("https://policy.example/") + QString(300, u'x');
    using Setter = void (ProcessStatus::*)(const QString&);
    const struct
    {
        const char* name;
        const char* label;
        Setter set;
        QString text;
    } cases[] = {
        {"an invalid row #3",
         "ActionItemStatus",
         &ProcessStatus::setStatus,
         "Passing over email #3: the address is not valid (marked bounced)"},
        {"an invalid row #123456",
         "ActionItemStatus",
         &ProcessStatus::setStatus,
         "Passing over email #123456: the address is not valid (marked bounced)"},
        {"a wait line with a 64-character address",
         "ActionItemStatus",
         &ProcessStatus::setStatus,
         "Trying " + address + " again at 2:31:10 PM (refused for now)"},
        {"a task with the address", "CurrentActionItem", &ProcessStatus::setCurrentAction, "Waiting for " + address},
        {"a 300-character token in an error",
         "lblError",
         &ProcessStatus::setError,
         "The SMTP server refused the session, so the run ends: 554 " + token},
    };
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    bool stop = false;
    ProcessStatus window(stop);
    window.setTitle("Velmoran Sender 42");
    window.setCampaign("Spring Sale For Our Best Customers");
    window.setCurrentAction("Sending Email");
    window.showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        (window.*c.set)(c.text);
        // Whole at once, before the window has handled any event.
        expectShownWhole(window, c.label, c.text);
        expectFixedSize(window);
        QApplication::processEvents();
        expectShownWhole(window, c.label, c.text);
        expectFixedSize(window);
        EXPECT_TRUE(area.contains(window.frameGeometry())) << frameText(window);
    }
    // The error can still be selected and copied.
    auto* error = window.findChild<QLabel*>("lblError");
    QTest::mouseDClick(error, Qt::LeftButton, {}, QPoint(5, 5));
    QApplication::clipboard()->clear();
    QTest::keyClick(error, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), cases[4].text);
}

// A file the run cannot write stays in the error line while the run's own errors come and go.
TEST(ProcessStatusWindow, keepsShowingAFileItCannotWrite)
{
    bool stop = false;
    ProcessStatus window(stop);
    window.showWriteProblem("Cannot write /data/logs/x.TXT: No space left on device");
    EXPECT_EQ(text(window, "lblError"), "Cannot write /data/logs/x.TXT: No space left on device");
    window.setError("Timed out");
    EXPECT_EQ(text(window, "lblError"), "Timed out");
    window.setError(QString());
    EXPECT_EQ(text(window, "lblError"), "Cannot write /data/logs/x.TXT: No space left on device");
}

TEST(RunMeter, countsWhatIsLeftAndThePaceOfThisRun)
{
    RunMeter meter(7, "Spring", 1000);
    RunCounters counters;
    counters.rowsRead = 100; // all of them sent by an earlier run
    counters.skipped = 100;
    RunProgress progress = meter.progress(counters, 5000);
    EXPECT_EQ(progress.left, 900);
    EXPECT_EQ(progress.perHour, -1);
    EXPECT_EQ(progress.secondsLeft, -1);
    EXPECT_EQ(runPaceText(progress), "");

    // 60 more rows in a minute: 3,600 an hour, 840 left at one a second.
    counters.rowsRead = 160;
    counters.sent = 58;
    counters.failures = 2;
    progress = meter.progress(counters, 65000);
    EXPECT_EQ(runCountsText(progress), "58 sent, 2 failed, 100 passed over, 840 left");
    EXPECT_EQ(progress.perHour, 3600);
    EXPECT_EQ(progress.secondsLeft, 840);
    EXPECT_EQ(runPaceText(progress), "3,600 an hour, about 14 minutes left");
    // The next row, read and not yet sent or failed, is still left.
    ++counters.rowsRead;
    EXPECT_EQ(runCountsText(meter.progress(counters, 65000)), "58 sent, 2 failed, 100 passed over, 840 left");

    EXPECT_EQ(RunMeter(7, "Spring", -1).progress(counters, 0).left, -1);
}

class WindowRunTest : public SenderData
{
protected:
    void SetUp() override
    {
        SenderData::SetUp();
        addList("Customers");
        for (int i = 1; i <= 3; ++i)
            addRecipient("Customers", {{"EmailAddress", QString("user%1@example.org").arg(i)}});
        ASSERT_TRUE(sink.start());
        setConfiguration({{"SMTPServer", QString("127.0.0.1:%1").arg(sink.port())}});
        // A message every five seconds: the run waits before each, long enough to be stopped.
        campaign = addCampaign({{"CampaignName", "Paced"},
                                {"ListName", "Customers"},
                                {"FromAddress", "news@example.org"},
                                {"Subject", "Hi"},
                                {"PlainTextMessage", "Hello"},
                                {"MessagesPerHour", 720},
                                {"CompletionStatusEmailAddress", ""}});
    }

    WindowRunEnd run(SmtpPort* port = nullptr, RunView* view = nullptr, Clock* runClock = nullptr)
    {
        RunEnvironment environment;
        environment.master = &master;
        environment.lists = &lists;
        environment.dataPath = dataPath;
        environment.clock = runClock ? runClock : &clock;
        environment.smtp = port ? port : &smtp;
        environment.view = view ? view : window.get();
        environment.stopRequested = &stop;
        environment.phrase = [](int n) { return GetLMF(n, "sender.lmf"); };
        return runInWindow(environment, *window, campaign);
    }

    SmtpSink sink;
    qint64 campaign = 0;
    SystemClock clock;
    MailSmtpPort smtp{std::make_unique<mail::CurlSmtpClient>()};
    bool stop = false;
    std::unique_ptr<ProcessStatus> window = std::make_unique<ProcessStatus>(stop);
};

// The window shows the campaign and its figures while the run goes; Stop ends the run at once.
TEST_F(WindowRunTest, showsTheRunAndStopEndsItWithinTwoSeconds)
{
    QElapsedTimer sinceStop;
    QElapsedTimer waited;
    waited.start();
    QStringList seen;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        // Sent to the first; the second waits for its turn.
        const bool firstSent = text(*window, "lblCounts").startsWith("1 sent");
        if (sinceStop.isValid() || (!firstSent && waited.elapsed() < 60000))
            return;
        seen << text(*window, "lblCampaign") << text(*window, "lblCounts");
        const auto* animation = window->findChild<QProgressBar*>("AniGif1");
        const auto* bar = window->findChild<QProgressBar*>("prgSent");
        EXPECT_TRUE(window->isVisible());
        EXPECT_TRUE(animation && animation->maximum() == 0); // a moving bar
        EXPECT_TRUE(bar && bar->isVisible() && bar->value() == 333);
        const std::vector<RunProgress> running = runningCampaigns(dataPath);
        EXPECT_EQ(running.size(), 1u);
        sinceStop.start();
        QTest::mouseClick(window->findChild<CustomButton*>("cmdStop"), Qt::LeftButton, {}, QPoint(5, 5));
    });
    watch.start(20);
    const WindowRunEnd end = run();
    const qint64 took = sinceStop.elapsed();

    EXPECT_EQ(seen, QStringList({"Paced", "1 sent, 0 failed, 2 left"}));
    ASSERT_TRUE(sinceStop.isValid());
    EXPECT_LT(took, 2000);
    EXPECT_TRUE(end.failure.isEmpty()) << end.failure.toStdString();
    EXPECT_EQ(sink.messageCount(), 1);
    EXPECT_FALSE(window->hasEnded());
    EXPECT_FALSE(QFile::exists(runProgressPath(dataPath, campaign)));
}

// The first figures are the run's own: every recipient is left until the first one is dealt
// with, also while the run waits for the first one's turn.
TEST_F(WindowRunTest, theFirstCountLeavesEveryRecipient)
{
    QStringList before;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const QString counts = text(*window, "lblCounts");
        if (stop || counts.isEmpty())
            return;
        if (counts.startsWith("1 sent")) {
            stop = true;
            return;
        }
        if (!before.contains(counts))
            before << counts;
    });
    watch.start(20);
    run();
    EXPECT_TRUE(stop) << "the first message went";
    EXPECT_EQ(before, QStringList({"0 sent, 0 failed, 3 left"}));
}

// A transport that holds message 2 as a server that does not answer would, asking the run's
// interrupt check meanwhile as the mail client does, until the run is stopped.
class HoldingSmtp final : public SmtpPort
{
public:
    SendOutcome send(const SmtpSettings&, const OutgoingMail&) override
    {
        if (++messages != 2)
            return {SendStatus::Accepted, 0, {}};
        holding = true;
        while (!m_check || !m_check())
            QThread::msleep(10);
        holding = false;
        return {SendStatus::Unreachable, 0, "Stopped"};
    }
    bool closeConnection() override { return true; }
    SendOutcome sendSimple(const SmtpSettings&, const QString&, const QString&, const QString&, const QString&) override
    {
        return {SendStatus::Accepted, 0, {}};
    }
    QString lastErrorText() const override { return {}; }
    void setInterruptCheck(std::function<bool()> check) override { m_check = std::move(check); }

    int messages = 0;
    bool holding = false;

private:
    std::function<bool()> m_check;
};

// Sent, failed and left add up to the run's recipients at every moment: the one on its way is
// left until the server has answered, and stays left when the run stops on it.
TEST_F(WindowRunTest, theMessageOnItsWayCountsAsLeft)
{
    exec(master, "update tblCampaigns set MessagesPerHour=0 where CampaignID=?", {campaign});
    HoldingSmtp holding;
    QString whileHeld;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const QString counts = text(*window, "lblCounts");
        if (holding.holding && counts.startsWith("1 sent") && whileHeld.isEmpty()) {
            whileHeld = counts;
            stop = true;
        }
    });
    watch.start(20);
    run(&holding);
    EXPECT_EQ(holding.messages, 2);
    EXPECT_EQ(whileHeld, "1 sent, 0 failed, 2 left");
    EXPECT_EQ(text(*window, "lblCounts"), "1 sent, 0 failed, 2 left");
}

// A run that cannot go on says why, and keeps saying it until the window is closed.
TEST_F(WindowRunTest, aRunEndingOnAnErrorKeepsItsReasonOnScreen)
{
    const QString table = resumeTablePath(dataPath, campaign);
    const struct
    {
        const char* name;
        QString fromAddress;
        bool emptyResumeFile;
        QString reason;
    } cases[] = {
        {"no From address", "", false, GetLMF(10, "sender.lmf")},
        // A file a crash of an older version left: the same words as the Run command's.
        {"empty resume file",
         "news@example.org",
         true,
         "The resume file of this campaign cannot be read: " + table + " is not a dBASE table"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        window = std::make_unique<ProcessStatus>(stop);
        exec(master, "update tblCampaigns set FromAddress=? where CampaignID=?", {c.fromAddress, campaign});
        if (c.emptyResumeFile) {
            QFile file(table);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        const WindowRunEnd end = run();
        EXPECT_TRUE(end.failure.startsWith(c.reason)) << end.failure.toStdString();
        EXPECT_EQ(sink.messageCount(), 0);

        window->showEnded(end.failure);
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(text(*window, "lblError"), end.failure);
        EXPECT_EQ(window->findChild<CustomButton*>("cmdStop")->caption(), "Close");
        EXPECT_TRUE(window->close());
        EXPECT_FALSE(window->isVisible());
        EXPECT_FALSE(stop);
    }
    EXPECT_EQ(QFileInfo(table).size(), 0); // left as it was
}

// The window as the run sees it, looked at each time the run lets it handle its events.
class WatchedWindow final : public RunView
{
public:
    WatchedWindow(ProcessStatus& window, std::function<void()> look)
        : m_window(window)
        , m_look(std::move(look))
    {}
    void setTitle(const QString& title) override { m_window.setTitle(title); }
    void showWindow() override { m_window.showWindow(); }
    void setCurrentAction(const QString& text) override { m_window.setCurrentAction(text); }
    void setStatus(const QString& text) override { m_window.setStatus(text); }
    void setError(const QString& text) override { m_window.setError(text); }
    void setBusy(bool busy) override { m_window.setBusy(busy); }
    void processEvents() override
    {
        m_window.processEvents();
        m_look();
    }
    void logged(const QString& line) override { m_window.logged(line); }
    void finishing() override { m_window.finishing(); }

private:
    ProcessStatus& m_window;
    std::function<void()> m_look;
};

// "3 sent, 0 failed, 1 passed over, 0 left": the sum of its figures.
qint64 sumOfFigures(const QString& counts)
{
    qint64 sum = 0;
    for (const QString& part : counts.split(", ")) {
        QString number = part.section(' ', 0, 0);
        sum += number.remove(',').toLongLong();
    }
    return sum;
}

// Sent, failed, passed over and left add up to the recipients Postvane's Run command counts, at
// every refresh and at the end, whatever rows the run passes over; the end says the run is over.
TEST_F(WindowRunTest, theFiguresAddUpToTheRecipientsCounted)
{
    const struct
    {
        const char* name;
        QString address;
        bool sentByAnEarlierRun;
    } cases[] = {
        {"an invalid address", "not-an-address", false},
        {"a duplicate", "user1@example.org", false},
        {"an empty address", "", false},
        {"a row sent by an earlier run", "earlier@example.org", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString list = QStringLiteral("List%1").arg(&c - cases);
        addList(list);
        for (int i = 1; i <= 3; ++i)
            addRecipient(list, {{"EmailAddress", QString("user%1@example.org").arg(i)}});
        addRecipient(list, {{"EmailAddress", c.address}});
        // The message every 0.36 s: the window refreshes (four times a second) between messages.
        campaign = addCampaign({{"CampaignName", list},
                                {"ListName", list},
                                {"FromAddress", "news@example.org"},
                                {"Subject", "Hi"},
                                {"PlainTextMessage", "Hello"},
                                {"MessagesPerHour", 10000},
                                {"CompletionStatusEmailAddress", ""}});
        if (c.sentByAnEarlierRun) {
            ResumeFile resume;
            ASSERT_TRUE(resume.openOrCreate(dataPath, campaign));
            ASSERT_TRUE(resume.add("99", c.address));
            resume.close();
        }
        const std::optional<qint64> counted =
            CountRecipients(lists, list, CreateFilterStatement(master, lists, campaign, list));
        ASSERT_EQ(counted, 4);

        window = std::make_unique<ProcessStatus>(stop);
        QStringList seen;
        WatchedWindow watched(*window, [&] {
            const QString counts = text(*window, "lblCounts");
            if (counts.isEmpty() || seen.contains(counts))
                return;
            seen << counts;
            EXPECT_EQ(sumOfFigures(counts), *counted) << counts.toStdString();
        });
        const int before = sink.messageCount();
        const WindowRunEnd end = run(nullptr, &watched);

        EXPECT_EQ(end.outcome, RunOutcome::Complete);
        EXPECT_EQ(sink.messageCount() - before, 3);
        EXPECT_EQ(seen.value(0), "0 sent, 0 failed, 4 left");
        EXPECT_EQ(text(*window, "lblCounts"), "3 sent, 0 failed, 1 passed over, 0 left");
        EXPECT_EQ(text(*window, "CurrentActionItem"), "Campaign complete");
        EXPECT_EQ(text(*window, "ActionItemStatus"), "Done");
        EXPECT_FALSE(text(*window, "lblPace").contains("left")) << text(*window, "lblPace").toStdString();
        EXPECT_EQ(window->findChild<QProgressBar*>("AniGif1")->maximum(), 1); // the busy bar stopped
    }
}

// A fake clock: waiting takes no time. `whileWaiting` is asked at every slice of a wait.
class InstantClock final : public Clock
{
public:
    explicit InstantClock(std::function<void()> whileWaiting = {})
        : m_whileWaiting(std::move(whileWaiting))
    {}
    qint64 tickMs() override { return m_tick; }
    void sleepMs(qint64 ms) override
    {
        m_tick += ms;
        if (m_whileWaiting)
            m_whileWaiting();
    }
    QDateTime now() override { return QDateTime(QDate(2026, 3, 10), QTime(14, 30)).addMSecs(m_tick); }

private:
    std::atomic<qint64> m_tick{0};
    std::function<void()> m_whileWaiting;
};

// What the window's task and status lines say, one entry for each change.
class ShownLines
{
public:
    void look(const ProcessStatus& window)
    {
        const QString shown = text(window, "CurrentActionItem") + " / " + text(window, "ActionItemStatus");
        if (m_lines.isEmpty() || m_lines.back() != shown)
            m_lines << shown;
    }
    QStringList starting(const QString& start) const
    {
        QStringList found;
        for (const QString& line : m_lines) {
            if (line.startsWith(start))
                found << line;
        }
        return found;
    }
    const QStringList& all() const { return m_lines; }

private:
    QStringList m_lines;
};

// A recipient the server refuses for now is tried again a minute later; meanwhile the window says
// that it waits, and until when. The run's end shows no row's line.
TEST_F(WindowRunTest, saysThatItWaitsToTryARefusedRecipientAgain)
{
    SmtpSink::Options options;
    options.recipientReplies["user2@example.org"] = {"452 4.5.3 Try again later"};
    SmtpSink refusing(options);
    ASSERT_TRUE(refusing.start());
    setConfiguration({{"SMTPServer", QString("127.0.0.1:%1").arg(refusing.port())}});
    InstantClock instant;
    ShownLines lines;
    WatchedWindow watched(*window, [&] { lines.look(*window); });
    const WindowRunEnd end = run(nullptr, &watched, &instant);

    EXPECT_EQ(end.outcome, RunOutcome::Complete);
    EXPECT_EQ(refusing.messageCount(), 3);
    // The refusal came with the second message, 10 s after the start at 720 an hour: one wait.
    EXPECT_EQ(lines.starting("Waiting"),
              QStringList({"Waiting / Trying user2@example.org again at 2:31:10 PM (refused for now)"}))
        << lines.all().join('\n').toStdString();
    for (const QString& line : lines.starting("Finishing the run"))
        EXPECT_EQ(line, "Finishing the run / ");
    EXPECT_EQ(text(*window, "lblCounts"), "3 sent, 0 failed, 0 left");
    EXPECT_EQ(text(*window, "CurrentActionItem"), "Campaign complete");
}

// A row passed over says why (sent already, by an earlier run or earlier in this one, an invalid
// address, an empty one), also while the run waits for the row's turn: never the reason of the
// row before it.
TEST_F(WindowRunTest, aPassedOverRowSaysItsOwnReason)
{
    addList("Mixed");
    for (const char* address : {"earlier@example.org", // sent by the run before
                                "not-an-address",
                                "user2@example.org",
                                "user2@example.org", // a duplicate
                                "",
                                "user3@example.org"})
        addRecipient("Mixed", {{"EmailAddress", QString::fromLatin1(address)}});
    campaign = addCampaign({{"CampaignName", "Mixed"},
                            {"ListName", "Mixed"},
                            {"FromAddress", "news@example.org"},
                            {"Subject", "Hi"},
                            {"PlainTextMessage", "Hello"},
                            {"MessagesPerHour", 720},
                            {"CompletionStatusEmailAddress", ""}});
    ResumeFile resume;
    ASSERT_TRUE(resume.openOrCreate(dataPath, campaign));
    ASSERT_TRUE(resume.add("99", "earlier@example.org"));
    resume.close();

    ShownLines lines;
    ShownLines waiting;
    InstantClock instant([&] { waiting.look(*window); });
    WatchedWindow watched(*window, [&] { lines.look(*window); });
    const WindowRunEnd end = run(nullptr, &watched, &instant);

    EXPECT_EQ(end.outcome, RunOutcome::Complete);
    EXPECT_EQ(sink.messageCount(), 2);
    // Each row that waits for its turn shows its own line meanwhile.
    EXPECT_EQ(waiting.all(),
              QStringList({"Sending Email / Passing over email #2: the address is not valid (marked bounced)",
                           "Sending Email / Sending email #3",
                           "Sending Email / Passing over email #5: the address is empty",
                           "Sending Email / Sending email #6"}))
        << lines.all().join('\n').toStdString();
    // The rows sent already pass without a wait; each is shown before the next row's line.
    const QStringList rows = lines.starting("Sending Email / ");
    const auto at = [&](const QString& line) { return rows.indexOf("Sending Email / " + line); };
    EXPECT_GE(at("Skipping already sent email...#1"), 0) << rows.join('\n').toStdString();
    EXPECT_LT(at("Skipping already sent email...#1"),
              at("Passing over email #2: the address is not valid (marked "
                 "bounced)"));
    EXPECT_GT(at("Skipping already sent email...#2"), at("Sending email #3")) << rows.join('\n').toStdString();
    EXPECT_LT(at("Skipping already sent email...#2"), at("Passing over email #5: the address is empty"));
    EXPECT_EQ(text(*window, "lblCounts"), "2 sent, 0 failed, 4 passed over, 0 left");
}

} // namespace
