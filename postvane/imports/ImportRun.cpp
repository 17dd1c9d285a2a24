#include "postvane/imports/ImportRun.h"

#include "common/core/Schema.h"
#include "platform/db/Connection.h"
#include "platform/db/SqlText.h"
#include "platform/db/Statement.h"
#include "platform/db/Transaction.h"
#include "platform/textreader/TextReader.h"
#include "postvane/data/ListServices.h"

#include <QPointer>
#include <QTimer>

#include <utility>

namespace imports {

bool prepareImportConnection(db::Connection& lists, QString* error)
{
    return lists.exec(QStringLiteral("PRAGMA cache_size = -32768; PRAGMA synchronous = NORMAL"), error);
}

ImportRun::ImportRun(db::Connection& lists,
                     ImportJob job,
                     CleanUp cleanUp,
                     std::function<QDateTime()> now,
                     data::Feedback feedback,
                     QObject* parent)
    : QObject(parent)
    , m_lists(lists)
    , m_job(std::move(job))
    , m_cleanUp(cleanUp)
    , m_now(std::move(now))
    , m_feedback(std::move(feedback))
    , m_reader(std::make_unique<textreader::TextReader>())
{
    m_reader->setFileName(m_job.filePath);
    m_reader->setFieldSeparator(QLatin1Char(','));
    m_reader->setQuotedFields(true);
    m_reader->setSkipBlankLines(true);
    connect(m_reader.get(), &textreader::TextReader::lineRead, this, &ImportRun::onLine);
    connect(m_reader.get(), &textreader::TextReader::sliceEnded, this, &ImportRun::onSliceEnded);
    connect(m_reader.get(), &textreader::TextReader::endOfFile, this, &ImportRun::onEndOfFile);
    connect(m_reader.get(), &textreader::TextReader::failed, this, &ImportRun::fail);
}

ImportRun::~ImportRun()
{
    stop();
}

ImportTally ImportRun::tally() const
{
    ImportTally tally = m_writer.tally();
    tally.tooLong = m_reader->skippedLines();
    tally.firstTooLong = m_reader->firstSkippedLines();
    tally.maxLineBytes = m_reader->maxRecordBytes();
    tally.deduped = m_cleanUpTally.deduped;
    tally.duplicatesRemoved = m_cleanUpTally.duplicatesRemoved;
    tally.withoutAddressRemoved = m_cleanUpTally.withoutAddressRemoved;
    tally.suppressedRemoved = m_cleanUpTally.suppressedRemoved;
    tally.gained = m_cleanUpTally.gained;
    return tally;
}

void ImportRun::setSliceMilliseconds(int ms)
{
    m_reader->setSliceMilliseconds(ms);
}

std::optional<qint64> ImportRun::countListRows(QString* error) const
{
    QString why;
    const QVariant rows =
        db::scalar(m_lists, QStringLiteral("SELECT COUNT(*) FROM %1").arg(db::quoteIdent(m_job.table)), {}, &why);
    if (!why.isEmpty()) {
        if (error)
            *error = why;
        return std::nullopt;
    }
    return rows.toLongLong();
}

bool ImportRun::start(QString* error)
{
    if (!m_writer.prepare(m_lists, m_job, error))
        return false;
    // The end says what the list gained, which the clean-up may make less than the rows added.
    const std::optional<qint64> before = countListRows(error);
    if (!before)
        return false;
    m_rowsBefore = *before;
    m_cleanUpTally = ImportTally();
    if (m_job.method == ImportMethod::Bulk) {
        m_feedback.traceLine(QStringLiteral("Import Statement: ") + m_writer.sql(), false);
        m_transaction = std::make_unique<db::Transaction>(m_lists);
        if (!m_transaction->isActive()) {
            if (error)
                *error = m_transaction->error();
            m_transaction.reset();
            return false;
        }
        if (!setIndexAsideWhileEmpty(error)) {
            m_transaction.reset();
            return false;
        }
    }
    if (!m_reader->run()) {
        if (error)
            *error = m_reader->errorString();
        m_transaction.reset();
        return false;
    }
    m_running = true;
    return true;
}

QString ImportRun::addedDate()
{
    // The clock is read once a slice (reading the local time costs more than storing a line).
    if (m_addedDate.isEmpty())
        m_addedDate = db::dateTimeText(m_now());
    return m_addedDate;
}

// Into an empty list the bulk rows go faster without the address index, which is then built
// once from the sorted addresses. It is dropped and made again inside the import's transaction,
// so a failed or stopped import leaves the index as it was.
bool ImportRun::setIndexAsideWhileEmpty(QString* error)
{
    m_deferredIndexSql.clear();
    QString why;
    const auto failed = [&] {
        if (error)
            *error = why;
        return false;
    };
    const QVariant hasRows = db::scalar(
        m_lists, QStringLiteral("SELECT EXISTS (SELECT 1 FROM %1)").arg(db::quoteIdent(m_job.table)), {}, &why);
    if (!why.isEmpty())
        return failed();
    if (hasRows.toBool())
        return true;
    const QString index = schema::listIndexName(m_job.table);
    const QVariant sql = db::scalar(
        m_lists, QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'index' AND name = ?"), {index}, &why);
    if (!why.isEmpty())
        return failed();
    if (sql.isNull())
        return true; // no index of ours to set aside
    if (!db::execute(m_lists, QStringLiteral("DROP INDEX %1").arg(db::quoteIdent(index)), {}, &why))
        return failed();
    m_deferredIndexSql = sql.toString();
    return true;
}

bool ImportRun::commit(QString* error)
{
    if (!m_transaction)
        return true;
    if (!m_writer.flush(error)) {
        m_transaction.reset();
        return false;
    }
    if (!m_deferredIndexSql.isEmpty()) {
        const QString sql = std::exchange(m_deferredIndexSql, QString());
        if (!db::execute(m_lists, sql, {}, error)) {
            m_transaction.reset();
            return false;
        }
    }
    const bool committed = m_transaction->commit(error);
    m_transaction.reset();
    return committed;
}

void ImportRun::onLine()
{
    QString error;
    if (m_reader->recordNumber() < 1) {
        if (m_job.method == ImportMethod::Bulk && !m_writer.matchHeader(*m_reader, &error))
            fail(error);
        return;
    }
    if (!m_transaction) {
        m_transaction = std::make_unique<db::Transaction>(m_lists);
        if (!m_transaction->isActive()) {
            error = m_transaction->error();
            m_transaction.reset();
            fail(error);
            return;
        }
    }
    if (!m_writer.write(*m_reader, addedDate(), &error)) {
        fail(error);
        return;
    }
    ++m_rows;
    const int percent = int(m_reader->percent());
    if (percent != m_lastPercent) {
        m_lastPercent = percent;
        emit progress(percent);
    }
}

void ImportRun::onSliceEnded()
{
    m_addedDate.clear();
    // The record method never holds its transaction while the event loop runs: a write of
    // another window on this thread would wait for it in vain.
    if (m_job.method == ImportMethod::Bulk)
        return;
    QString error;
    if (!commit(&error))
        fail(error);
}

void ImportRun::setPaused(bool paused)
{
    if (!m_running)
        return;
    if (paused && m_job.method == ImportMethod::Record) {
        QString error;
        if (!commit(&error)) {
            fail(error);
            return;
        }
    }
    m_reader->setPaused(paused);
}

void ImportRun::stop()
{
    m_reader->stop();
    if (m_running && m_job.method == ImportMethod::Record) {
        QString error;
        if (!commit(&error))
            m_feedback.traceLine(error, true);
    }
    m_transaction.reset(); // the bulk method's rows go
    m_running = false;
}

void ImportRun::fail(const QString& error)
{
    if (!m_running)
        return;
    m_reader->stop();
    // The record method keeps the lines stored before the failing one.
    if (m_job.method == ImportMethod::Record) {
        QString ignored;
        commit(&ignored);
    }
    m_transaction.reset();
    m_running = false;
    emit failed(error);
}

void ImportRun::onEndOfFile()
{
    QString error;
    if (!commit(&error)) {
        fail(error);
        return;
    }
    if (m_cleanUp.dedupe) {
        emit phase(QStringLiteral("De-Duping..."));
        // It shows its own messages and its own error; the import goes on either way.
        const data::DuplicateRemoval removal =
            data::RemoveDuplicates(m_lists, m_job.table, QStringLiteral("IMPORT"), m_feedback);
        if (!m_running)
            return;
        if (removal.ok) {
            m_cleanUpTally.deduped = true;
            m_cleanUpTally.duplicatesRemoved = removal.removed;
            m_cleanUpTally.withoutAddressRemoved = removal.emptyRemoved;
        }
    }
    if (m_cleanUp.suppress) {
        emit phase(QStringLiteral("Marking bounces from Global Bounce List..."));
        // One return to the event loop before the suppression step: a Stop is heard there.
        QTimer::singleShot(0, this, &ImportRun::suppressAndFinish);
        return;
    }
    finish();
}

void ImportRun::suppressAndFinish()
{
    if (!m_running)
        return;
    QString error;
    const std::optional<qint64> before = countListRows(&error);
    if (!data::RemoveGlobalBounces(m_lists, m_job.table, &error)) {
        fail(error);
        return;
    }
    finish(before);
}

void ImportRun::finish(std::optional<qint64> beforeSuppression)
{
    // Every row is stored by now: a count that fails leaves the gain untold, not the import undone.
    QString error;
    if (const std::optional<qint64> after = countListRows(&error)) {
        m_cleanUpTally.gained = *after - m_rowsBefore;
        if (beforeSuppression)
            m_cleanUpTally.suppressedRemoved = *beforeSuppression - *after;
    } else {
        m_feedback.traceLine(error, true);
    }
    m_running = false;
    emit finished();
}

} // namespace imports
