// A folder's access list as the rule reads it, on a file system that keeps long ones.
#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

#include "accesslist.h"
#include "descriptor.h"
#include "testsupport.h"

class TestAccessList : public QObject {
    Q_OBJECT
private slots:
    void aLongListWithLargeIdsIsReadWhole();
};

// Over 4 KiB, more than a first read takes, and ids beyond 16 bits: every entry as it was set.
void TestAccessList::aLongListWithLargeIdsIsReadWhole()
{
    QTemporaryDir memory(QStringLiteral("/dev/shm/accesslist-XXXXXX"));
    if (!memory.isValid())
        QSKIP("there is no /dev/shm to keep a long access list in");
    QList<AccessEntry> set;
    for (uint id = 70000; id < 70600; ++id)
        set.append({kNamedUserEntry, int(id % 8), id});
    if (!setAccessList(memory.path(), set))
        QSKIP("the file system of /dev/shm keeps no access list that long");
    const Descriptor place(::open(QFile::encodeName(memory.path()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    QVERIFY(place.isValid());

    const AccessList::Read read = AccessList::readFrom(place.fd());
    QCOMPARE(read.outcome, AccessList::Read::Found);
    QList<AccessEntry> named;
    for (const AccessList::Entry& entry : read.entries) {
        if (entry.tag == AccessList::UserEntry)
            named.append({entry.tag, entry.permissions, entry.id});
    }
    QCOMPARE(named.size(), set.size());
    for (qsizetype i = 0; i < set.size(); ++i) {
        QCOMPARE(named[i].id, set[i].id);
        QCOMPARE(named[i].permissions, set[i].permissions);
    }
}

QTEST_GUILESS_MAIN(TestAccessList)
#include "tst_accesslist.moc"
