/*
 * Puts the calling thread to sleep, ignoring zero and negative times.
 */
#include "mythread.h"

MyThread::MyThread(QObject* parent)
    : QThread(parent)
{
}

MyThread::~MyThread() = default;

void MyThread::MySleep(int ms)
{
    if (ms > 0)
        msleep(static_cast<unsigned long>(ms));
}
