#pragma once

// Test hooks of the framework layer, for Qt Test programs (link ozfc_testing).
//
// Including this header makes the whole test program safe from the framework's interactive parts:
//  - every message box goes to a responder instead of the screen. A box that no OzMessageBoxScript
//    expects fails the running test (QTest::qFail) and is given its most cautious answer (No,
//    Cancel or Abort when offered, else its default button), so a test never blocks on one;
//  - power actions are recorded (OzPowerState::recordedActions()) and never performed.
// The other hooks need no header: OzPref::setStoreFile() points the preference store at a test
// file, Oz::setTempPathOverride() the temporary folder, TESSALY_APP_DIR the application folder.
//
//   OzMessageBoxScript script;
//   script.expect("is not blank", QMessageBox::Yes).expect("Burn process failed", QMessageBox::No);
//   ...                          // boxes must come in this order; each matches by a part of its text
//   QVERIFY(script.finished());  // a script destroyed with boxes still expected fails the test

#include <QList>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QTest>

#include "ozmessagebox.h"
#include "ozpowerstate.h"

namespace OzfcTesting {

inline QMessageBox::StandardButton cautiousAnswer(const OzMessageBoxRequest& request)
{
    for (const QMessageBox::StandardButton button : {QMessageBox::No, QMessageBox::Cancel, QMessageBox::Abort}) {
        if (request.buttons.testFlag(button))
            return button;
    }
    return request.defaultButton != QMessageBox::NoButton ? request.defaultButton : QMessageBox::Ok;
}

inline QMessageBox::StandardButton failUnexpected(const OzMessageBoxRequest& request)
{
    const QByteArray message = "Unexpected message box: \"" + request.text.toUtf8() + '"';
    QTest::qFail(message.constData(), __FILE__, __LINE__);
    return cautiousAnswer(request);
}

// Runs when the test program starts.
inline const bool installed = [] {
    OzMessageBox::setTestResponder(&failUnexpected);
    OzPowerState::setTestMode(true);
    return true;
}();

} // namespace OzfcTesting

class OzMessageBoxScript {
public:
    OzMessageBoxScript()
        : m_previous(OzMessageBox::testResponder())
    {
        OzMessageBox::setTestResponder([this](const OzMessageBoxRequest& request) { return respond(request); });
    }

    ~OzMessageBoxScript()
    {
        OzMessageBox::setTestResponder(m_previous);
        if (!m_expected.isEmpty()) {
            const QByteArray message = "Expected message box never came: \"" + m_expected.front().textPart.toUtf8() + '"';
            QTest::qFail(message.constData(), __FILE__, __LINE__);
        }
    }

    OzMessageBoxScript(const OzMessageBoxScript&) = delete;
    OzMessageBoxScript& operator=(const OzMessageBoxScript&) = delete;

    // The next box must contain `textPart`; it is answered with `answer`.
    OzMessageBoxScript& expect(const QString& textPart, QMessageBox::StandardButton answer = QMessageBox::Ok)
    {
        m_expected.append({textPart, answer});
        return *this;
    }

    bool finished() const { return m_expected.isEmpty(); }
    // Every box that came while the script was installed, expected or not, in order.
    const QList<OzMessageBoxRequest>& requests() const { return m_requests; }
    QStringList texts() const
    {
        QStringList list;
        for (const OzMessageBoxRequest& request : m_requests)
            list.append(request.text);
        return list;
    }

private:
    struct Expectation {
        QString textPart;
        QMessageBox::StandardButton answer;
    };

    QMessageBox::StandardButton respond(const OzMessageBoxRequest& request)
    {
        m_requests.append(request);
        if (m_expected.isEmpty() || !request.text.contains(m_expected.front().textPart))
            return OzfcTesting::failUnexpected(request);
        return m_expected.takeFirst().answer;
    }

    OzMessageBox::Responder m_previous;
    QList<Expectation> m_expected;
    QList<OzMessageBoxRequest> m_requests;
};
