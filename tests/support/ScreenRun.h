#pragma once

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSize>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <initializer_list>

// Set in a test program run again on a screen of a chosen size, and where a test runs on a real
// display (xcb under xvfb-run): the test then looks at the screen it has.
inline constexpr char onScreenVariable[] = "PV_TEST_ON_SCREEN";

inline bool onChosenScreen()
{
    return qEnvironmentVariableIsSet(onScreenVariable);
}

// The offscreen platform takes its screen from a file named as the program starts, so the running
// test runs again, alone, in a program of its own on a screen of `size`. Empty when it passed,
// else its output.
inline QString failureOnScreen(QSize size)
{
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    QTemporaryDir folder;
    QFile config(folder.filePath(QStringLiteral("screen.json")));
    if (!folder.isValid() || !config.open(QIODevice::WriteOnly))
        return QStringLiteral("The screen's file could not be written: ") + config.fileName();
    const QJsonObject screen{{"name", "screen"},
                             {"x", 0},
                             {"y", 0},
                             {"width", size.width()},
                             {"height", size.height()},
                             {"logicalDpi", 96},
                             {"logicalBaseDpi", 96},
                             {"dpr", 1}};
    config.write(QJsonDocument(QJsonObject{{"screens", QJsonArray{screen}}}).toJson());
    config.close();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + config.fileName());
    environment.insert(QLatin1String(onScreenVariable), QStringLiteral("1"));
    QProcess program;
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--gtest_filter=%1.%2")
                       .arg(QLatin1String(test->test_suite_name()), QLatin1String(test->name()))});
    if (!program.waitForFinished(240000)) {
        program.kill();
        program.waitForFinished();
    }
    const QString output = QString::fromLocal8Bit(program.readAll());
    const bool passed = program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0 &&
                        output.contains(QLatin1String("[  PASSED  ] 1 test"));
    return passed ? QString() : output;
}

// The running test run again on a screen of each size in turn; a failure names its size.
inline void expectPassesOnScreens(std::initializer_list<QSize> sizes)
{
    for (const QSize size : sizes) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()).toStdString());
        const QString failure = failureOnScreen(size);
        EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
    }
}
