#pragma once

#include "platform/report/Report.h"
#include "platform/report/ReportDefinition.h"
#include "postvane/reports/ReportSources.h"

#include <QObject>

#include <memory>
#include <thread>

namespace reports {

// Opens one report on its rows off the window's thread, so a list of a million rows leaves the
// windows responsive meanwhile. start() returns at once; loaded or failed follows on the thread
// that owns the load, once the rows are gathered.
class ReportLoad : public QObject
{
    Q_OBJECT

public:
    ReportLoad(report::ReportDefinition definition,
               QString databasePath,
               ReportSource source,
               report::ReportOptions options,
               QObject* parent = nullptr);
    // Waits for a load still running: the worker reads this object's members.
    ~ReportLoad() override;

    void start();
    bool isRunning() const { return m_worker.joinable(); }

signals:
    void loaded(std::shared_ptr<report::Report> report);
    void failed(const QString& error);

private:
    void finish();

    report::ReportDefinition m_definition;
    QString m_databasePath;
    ReportSource m_source;
    report::ReportOptions m_options;
    std::unique_ptr<report::Report> m_opened;
    QString m_error;
    std::thread m_worker;
};

} // namespace reports
