/*
 * Runs a job function on a worker thread and lets the caller wait without starving its events;
 * SetBurnerJob must come before the start.
 */
#include "burnerthread.h"

#include <QCoreApplication>

#include "utils.h"
#include "ozburnerjob.h"

BurnerThread::BurnerThread(QObject* parent) : QThread(parent) {}

void BurnerThread::SetBurnerJob(OzBurnerJob* job, int type)
{
    m_job = job;
    m_type = type;
}

bool BurnerThread::waitMessage(int ms)
{
    for (;;) {
        if (wait(100))
            return true;
        // Whole slices are waited: 250 ms becomes three, 300 ms in all.
        ms -= 100;
        if (ms <= 0)
            return false;
        QCoreApplication::processEvents();
    }
}

void BurnerThread::run()
{
    if (!m_job) {
        LogEngineFailure("burnerthread", __LINE__, QStringLiteral("a worker started without a job"));
        return;
    }
    m_job->RunJobFunction(m_type);
}
