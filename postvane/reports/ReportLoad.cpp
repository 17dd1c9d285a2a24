/*
 * Runs report::Report::open on a worker thread and brings the outcome back to the object's own
 * thread: start launches the thread, the thread queues finish, and finish joins it and emits
 * loaded or failed. The definition is moved into the open call, and start asserts that no load is
 * already running.
 */
#include "postvane/reports/ReportLoad.h"

namespace reports {

ReportLoad::ReportLoad(report::ReportDefinition definition,
                       QString databasePath,
                       ReportSource source,
                       report::ReportOptions options,
                       QObject* parent)
    : QObject(parent)
    , m_definition(std::move(definition))
    , m_databasePath(std::move(databasePath))
    , m_source(std::move(source))
    , m_options(std::move(options))
{}

ReportLoad::~ReportLoad()
{
    // A finish() still queued is dropped with this object.
    if (m_worker.joinable())
        m_worker.join();
}

void ReportLoad::start()
{
    Q_ASSERT(!m_worker.joinable());
    m_worker = std::thread([this] {
        m_opened = report::Report::open(
            std::move(m_definition), m_databasePath, m_source.recordSource, m_source.fields, m_options, &m_error);
        // Queued, so finish runs in this object's thread's event loop rather than on the worker.
        QMetaObject::invokeMethod(this, &ReportLoad::finish, Qt::QueuedConnection);
    });
}

void ReportLoad::finish()
{
    m_worker.join();
    if (m_opened)
        emit loaded(std::shared_ptr<report::Report>(std::move(m_opened)));
    else
        emit failed(m_error);
}

} // namespace reports
