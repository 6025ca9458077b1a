// ".iso" files: every job that writes one (a folder's, a project's or a Blu-ray folder's image, a
// converted disc image) claims its target at the start and copies into it here.
#include "ozburnerjob.h"

#include "isotarget.h"
#include "utils.h"

namespace {

const char* const kSource = "ozburnerjobisofile";

constexpr int kCopyBytes = 65536;

} // namespace

// A failed claim leaves m_isoTarget as it was; only a successful one replaces the target held
// before.
bool OzBurnerJob::claimIsoTarget(const QByteArray& isoFile, const struct stat* outside)
{
    QString problem;
    std::unique_ptr<IsoTarget> target = IsoTarget::claim(isoFile, problem, outside);
    if (!target) {
        setProblem(kSource, __LINE__, problem);
        return false;
    }
    m_isoTarget = std::move(target);
    return true;
}

QString OzBurnerJob::cutShort(const QString& source, qint64 copied, qint64 size)
{
    return QStringLiteral("%1 ended after %2 of %3 bytes").arg(source).arg(copied).arg(size);
}

// Copies exactly `size` bytes or abandons the target. Even Whole only finishes the target;
// settleIsoTarget commits it once the job's outcome is known.
OzBurnerJob::CopyEnd OzBurnerJob::copyIntoTarget(const QString& source, const ReadPiece& read, qint64 size)
{
    m_imageSize = size;
    InitPos();
    auto writeFailed = [this] {
        m_failureCode = BurnFail_IsoWrite;
        setProblem(kSource, __LINE__, m_isoTarget->problem());
        m_isoTarget->abandon();
        return CopyEnd::WriteFailed;
    };
    if (!m_isoTarget->begin())
        return writeFailed();
    QByteArray buffer(kCopyBytes, Qt::Uninitialized);
    qint64 written = 0;
    while (written < size) {
        if (!m_running) {
            m_isoTarget->abandon();
            return CopyEnd::Stopped;
        }
        // The last piece asks only for what is left: with full reads, 150000 bytes are asked for
        // as 65536, 65536 and 18928.
        const int n = read(buffer.data(), int(qMin<qint64>(kCopyBytes, size - written)));
        // Zero is a failure too, as the loop runs only while bytes are still owed. A shorter piece
        // is fine; a count above the buffer's size would make the write run past its end.
        if (n < 1 || n > kCopyBytes) {
            setProblem(kSource, __LINE__, cutShort(source, written, size));
            m_isoTarget->abandon();
            return CopyEnd::ReadFailed;
        }
        if (!m_isoTarget->write(buffer.constData(), n))
            return writeFailed();
        written += n;
        UpdatePos(written);
    }
    if (!m_isoTarget->finish())
        return writeFailed();
    return CopyEnd::Whole;
}

bool OzBurnerJob::settleIsoTarget(bool succeeded)
{
    if (!m_isoTarget)
        return false;
    // Only a succeeded job commits. A failed commit goes on to record its reason and abandon; a
    // job that had already failed keeps the reason it has.
    if (succeeded && m_isoTarget->commit())
        return true;
    if (succeeded) {
        m_failureCode = BurnFail_IsoWrite;
        setProblem(kSource, __LINE__, m_isoTarget->problem());
    }
    m_isoTarget->abandon();
    return false;
}
