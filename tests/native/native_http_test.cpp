#include "loopback_peer.h"
#include "native_http.h"
#include "run_task.h"

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

using namespace std::chrono_literals;

namespace {

const QString addressSentence = QStringLiteral("Enter your server\u2019s HTTPS address, without a page path.");

std::optional<TransportError::Kind> transportKind(std::exception_ptr error)
{
    if (!error)
        return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const TransportError &e) {
        return e.kind();
    } catch (...) {
        return std::nullopt;
    }
}

bool isCancellation(std::exception_ptr error)
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError &) {
        return true;
    } catch (...) {
        return false;
    }
}

std::unique_ptr<NativeHTTP> clientFor(const LoopbackPeer &peer, std::optional<NativeSession> credential = {},
                                      NativeTimeouts timeouts = {}, const QString &host = QStringLiteral("127.0.0.1"))
{
    return std::make_unique<NativeHTTP>(NativeHTTP::origin(peer.origin(host)), std::move(credential), timeouts);
}

NativeResponse fetch(const NativeHTTP &http, const QString &path, const QByteArray &method = "GET",
                     std::optional<QByteArray> body = {}, qint64 maxBytes = NativeHTTP::defaultMaxBytes)
{
    return runTask(http.responseDetails(path, method, std::move(body), QStringLiteral("application/json"), maxBytes));
}

} // namespace

class NativeHTTPTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { LoopbackPeer::trustInThisProcess(); }

    void origin_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("origin"); // empty: refused
        const QList<std::pair<QString, QString>> rows = {
            {"https://calendar.example", "https://calendar.example"},
            {" \t https://calendar.example/ \n", "https://calendar.example"},
            {"https://calendar.example:8443", "https://calendar.example:8443"},
            {"https://Calendar.Example", "https://calendar.example"},
            {"http://localhost:8731/", "http://localhost:8731"},
            {"http://127.0.0.1", "http://127.0.0.1"},
            {"http://[::1]:9000", "http://[::1]:9000"},
            {"http://192.168.1.5", ""},
            {"http://calendar.example", ""},
            {"http://LOCALHOST", ""},
            {"http://127.1", ""},
            {"http://[0:0::1]", ""},
            {"http://localhost.", ""},
            {"HTTPS://calendar.example", ""},
            {"Https://calendar.example", ""},
            {"calendar.example", ""},
            {"ftp://calendar.example", ""},
            {"https:calendar.example", ""},
            {"https://", ""},
            {"https:///path", ""},
            {"https://calendar.example/calendar", ""},
            {"https://calendar.example//", ""},
            {"https://calendar.example/%2F", ""},
            {"https://user@calendar.example", ""},
            {"https://user:secret@calendar.example", ""},
            {"https://@calendar.example", ""},
            {"https://calendar.example?", ""},
            {"https://calendar.example/?a=1", ""},
            {"https://calendar.example#", ""},
            {"https://calendar.example/#top", ""},
            {"https://calen dar.example", ""},
            {"https://calendar.example:port", ""},
            {"", ""},
            {"   ", ""},
        };
        for (const auto &[address, origin] : rows)
            QTest::newRow(qPrintable(QString(address).replace(u'\n', QStringLiteral("\\n")).replace(u'\t', QStringLiteral("\\t")))) << address << origin;
    }

    void origin()
    {
        QFETCH(QString, address);
        QFETCH(QString, origin);
        try {
            const QUrl url = NativeHTTP::origin(address);
            QVERIFY2(!origin.isEmpty(), "accepted an address that must be refused");
            QCOMPARE(NativeHTTP::originText(url), origin);
            QCOMPARE(url.path(), QString());
        } catch (const NativeClientError &e) {
            QVERIFY2(origin.isEmpty(), "refused a valid address");
            QCOMPARE(e.description(), addressSentence);
        }
    }

    void sendsExactlyTheHeadersItOwns()
    {
        LoopbackPeer peer;
        peer.setHandler([](const RecordedRequest &) {
            return PeerAnswer::json(200, "{}").header("Set-Cookie", "tracker=1; Path=/").header("Set-Cookie", "corvane_session=stolen");
        });
        const auto plain = clientFor(peer);
        const auto signedIn = clientFor(peer, NativeSession{"corvane_session", "a=b;c"});
        fetch(*plain, "/a");
        fetch(*plain, "/b", "POST", QByteArray());
        fetch(*signedIn, "/c?x=%2F", "PATCH", QByteArray("{\"k\":1}"));
        fetch(*signedIn, "/d");
        QCOMPARE(peer.requests().size(), 4);

        struct Expected {
            QByteArray method, target, contentType, cookie, body;
        };
        const QList<Expected> expected = {
            {"GET", "/a", {}, {}, {}},
            {"POST", "/b", "application/json", {}, {}},
            {"PATCH", "/c?x=%2F", "application/json", "corvane_session=a=b;c", "{\"k\":1}"},
            {"GET", "/d", {}, "corvane_session=a=b;c", {}},
        };
        for (qsizetype i = 0; i < expected.size(); ++i) {
            const RecordedRequest &r = peer.requests().at(i);
            QCOMPARE(r.method, expected[i].method);
            QCOMPARE(r.target, expected[i].target);
            QCOMPARE(r.headerValues("Origin"), QList<QByteArray>{peer.origin().toUtf8()});
            QCOMPARE(r.headerValues("Accept"), QList<QByteArray>{"application/json"});
            QCOMPARE(r.headerValues("Content-Type"),
                     expected[i].contentType.isNull() ? QList<QByteArray>{} : QList<QByteArray>{expected[i].contentType});
            QCOMPARE(r.headerValues("Cookie"),
                     expected[i].cookie.isNull() ? QList<QByteArray>{} : QList<QByteArray>{expected[i].cookie});
            QVERIFY(!r.hasHeader("Cookie2"));
            QCOMPARE(r.body, expected[i].body);
        }
        QCOMPARE(peer.requests().at(1).header("Content-Length"), QByteArray("0"));
    }

    void refusesHeaderTextThatWouldSplitTheRequest()
    {
        LoopbackPeer peer;
        for (const NativeSession &session : {NativeSession{"corvane_session", "v\r\nX-Injected: 1"},
                                             NativeSession{"corvane_session\n", "v"}}) {
            const auto http = clientFor(peer, session);
            QCOMPARE(describeError(taskFailure(http->responseDetails("/a", "GET", {}))), QStringLiteral("Invalid server path."));
        }
        const auto http = clientFor(peer);
        QCOMPARE(describeError(taskFailure(http->responseDetails("/a", "GET /b HTTP/1.1\r\n", {}))),
                 QStringLiteral("Invalid server path."));
        QCOMPARE(peer.requests().size(), 0);
    }

    void neverFollowsRedirects()
    {
        LoopbackPeer peer;
        peer.route("", "/target", PeerAnswer::json(200, R"({"name":"n","value":"v"})"));
        const auto http = clientFor(peer);
        for (int status : {301, 302, 303, 307, 308}) {
            peer.route("", "/moved", PeerAnswer(status).header("Location", peer.origin().toUtf8() + "/target"));
            const NativeResponse answer = fetch(*http, "/moved", "POST", QByteArray("{}"));
            QCOMPARE(answer.status, status);
            QCOMPARE(answer.header(u"location"), peer.origin() + "/target");
        }
        QCOMPARE(peer.requests().size(), 5);
        QVERIFY(std::all_of(peer.requests().begin(), peer.requests().end(),
                            [](const RecordedRequest &r) { return r.path() == "/moved"; }));
    }

    void mapsStatusesToSentences_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("sentence"); // empty: decoded
        const QString unsupported = QStringLiteral("The server returned an unsupported response.");
        const QString ended = QStringLiteral("Your session has ended. Sign out and sign in again.");
        const auto notCompleted = [](int status) {
            return QStringLiteral("The request could not be completed (%1). Your changes have not been confirmed.").arg(status);
        };
        const QByteArray session = R"({"name":"n","value":"v","extra":1})";
        QTest::newRow("200") << 200 << session << QString();
        QTest::newRow("299") << 299 << session << QString();
        QTest::newRow("200 not a record") << 200 << QByteArray(R"({"name":"n"})") << unsupported;
        QTest::newRow("204 empty") << 204 << QByteArray() << unsupported;
        QTest::newRow("300") << 300 << session << notCompleted(300);
        QTest::newRow("302") << 302 << session << notCompleted(302);
        QTest::newRow("303") << 303 << session << ended;
        QTest::newRow("401") << 401 << session << ended;
        QTest::newRow("404") << 404 << session << QStringLiteral("This server does not support this native feature yet.");
        QTest::newRow("400") << 400 << session << notCompleted(400);
        QTest::newRow("500 with text") << 500 << QByteArray("server detail") << notCompleted(500);
    }

    void mapsStatusesToSentences()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, sentence);
        LoopbackPeer peer;
        peer.enqueue(PeerAnswer::json(status, body));
        const auto http = clientFor(peer);
        std::optional<NativeSession> decoded;
        try {
            decoded = runTask(http->request<NativeSession>("/s", "GET", {}));
        } catch (const NativeClientError &e) {
            QCOMPARE(e.description(), sentence);
        }
        QCOMPARE(decoded.has_value(), sentence.isEmpty());
        if (decoded)
            QCOMPARE(*decoded, (NativeSession{"n", "v"}));
    }

    void refusesPathsAndLimitsBeforeSending_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<qint64>("maxBytes");
        QTest::addColumn<QString>("sentence");
        const QString path = QStringLiteral("Invalid server path.");
        const QString limit = QStringLiteral("Invalid response size limit.");
        QTest::newRow("no slash") << "x" << NativeHTTP::defaultMaxBytes << path;
        QTest::newRow("empty") << "" << NativeHTTP::defaultMaxBytes << path;
        QTest::newRow("other host") << "//evil.example/x" << NativeHTTP::defaultMaxBytes << path;
        QTest::newRow("absolute url") << "https://evil.example/x" << NativeHTTP::defaultMaxBytes << path;
        QTest::newRow("space") << "/a b" << NativeHTTP::defaultMaxBytes << path;
        QTest::newRow("backslash") << "/\\evil.example" << NativeHTTP::defaultMaxBytes << path;
        QTest::newRow("limit 0") << "/ok" << qint64(0) << limit;
        QTest::newRow("limit -1") << "/ok" << qint64(-1) << limit;
        QTest::newRow("limit 2^28+1") << "/ok" << NativeHTTP::largestMaxBytes + 1 << limit;
        QTest::newRow("bad path and bad limit") << "x" << qint64(0) << limit;
    }

    void refusesPathsAndLimitsBeforeSending()
    {
        QFETCH(QString, path);
        QFETCH(qint64, maxBytes);
        QFETCH(QString, sentence);
        LoopbackPeer peer;
        const auto http = clientFor(peer);
        QCOMPARE(describeError(taskFailure(http->responseDetails(path, "GET", {}, "application/json", maxBytes))), sentence);
        QTest::qWait(20);
        QCOMPARE(peer.connectionsAccepted(), 0);
    }

    void keepsDotSegmentsOnTheOrigin()
    {
        LoopbackPeer peer;
        const auto http = clientFor(peer);
        QCOMPARE(fetch(*http, "/a/../../b?q=1", "GET", {}, NativeHTTP::largestMaxBytes).status, 404);
        QCOMPARE(peer.requests().at(0).target, QByteArray("/b?q=1"));
    }

    void holdsTheBodyUnderTheLimit_data()
    {
        QTest::addColumn<qint64>("maxBytes");
        QTest::addColumn<int>("bodyBytes");
        QTest::addColumn<int>("chunkBytes");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("exactly the limit") << qint64(1000) << 1000 << 0 << true;
        QTest::newRow("one byte over") << qint64(1000) << 1001 << 0 << false;
        QTest::newRow("one byte over, trickled") << qint64(10) << 11 << 1 << false;
        QTest::newRow("limit 1") << qint64(1) << 1 << 0 << true;
        QTest::newRow("limit 1, two bytes") << qint64(1) << 2 << 0 << false;
        QTest::newRow("beyond the read buffer") << qint64(200'000) << 200'001 << 50'000 << false;
        QTest::newRow("large and exact") << qint64(300'000) << 300'000 << 0 << true;
    }

    void holdsTheBodyUnderTheLimit()
    {
        QFETCH(qint64, maxBytes);
        QFETCH(int, bodyBytes);
        QFETCH(int, chunkBytes);
        QFETCH(bool, accepted);
        LoopbackPeer peer;
        peer.enqueue(PeerAnswer(200).withBody(QByteArray(bodyBytes, 'x')).inChunks(chunkBytes, 1ms));
        const auto http = clientFor(peer);
        try {
            const NativeResponse answer = fetch(*http, "/big", "GET", {}, maxBytes);
            QVERIFY(accepted);
            QCOMPARE(answer.data.size(), bodyBytes);
        } catch (const NativeClientError &e) {
            QVERIFY(!accepted);
            QCOMPARE(e.description(), QStringLiteral("The server response is too large."));
        }
    }

    void abortsAnOversizedTransferEarly()
    {
        LoopbackPeer peer;
        constexpr int total = 2'000'000;
        peer.enqueue(PeerAnswer(200)
                         .header("Content-Length", "1000000000000")
                         .withBody(QByteArray(total, 'x'))
                         .inChunks(1000, 2ms));
        const auto http = clientFor(peer);
        QCOMPARE(describeError(taskFailure(http->responseDetails("/huge", "GET", {}, "application/json", 1500))),
                 QStringLiteral("The server response is too large."));
        QVERIFY(peer.waitForAllClosed());
        QVERIFY2(peer.bodyBytesWritten() < 20'000, qPrintable(QString::number(peer.bodyBytesWritten())));
    }

    void passesTransportFailuresThrough()
    {
        LoopbackPeer peer;
        peer.enqueue(PeerAnswer(200).withBody(QByteArray(100, 'x')).dropAfterBytes(40));
        peer.enqueue(PeerAnswer(500).withBody(QByteArray(100, 'x')).dropAfterBytes(40));
        peer.route("", "/garbage", PeerAnswer::rawBytes("not http at all\r\n\r\n"));
        const auto http = clientFor(peer);
        for (const QString path : {"/drop", "/drop", "/garbage"})
            QCOMPARE(transportKind(taskFailure(http->responseDetails(path, "GET", {}))), TransportError::Kind::Failure);

        quint16 closedPort = 0;
        {
            LoopbackPeer gone;
            closedPort = gone.port();
        }
        NativeHTTP refused(NativeHTTP::origin(QStringLiteral("http://127.0.0.1:%1").arg(closedPort)), std::nullopt);
        const std::exception_ptr error = taskFailure(refused.responseDetails("/x", "GET", {}));
        QCOMPARE(transportKind(error), TransportError::Kind::Failure);
        QVERIFY(!describeError(error).isEmpty());
    }

    void timesOut_data()
    {
        QTest::addColumn<int>("idleMs");
        QTest::addColumn<int>("wholeMs");
        QTest::addColumn<bool>("trickle");
        QTest::newRow("no answer") << 250 << 5000 << false;
        QTest::newRow("slow body") << 5000 << 400 << true;
    }

    void timesOut()
    {
        QFETCH(int, idleMs);
        QFETCH(int, wholeMs);
        QFETCH(bool, trickle);
        LoopbackPeer peer;
        peer.enqueue(trickle ? PeerAnswer(200).withBody(QByteArray(100, 'x')).inChunks(1, 50ms) : PeerAnswer::never());
        const auto http = clientFor(peer, {}, NativeTimeouts{std::chrono::milliseconds(idleMs), std::chrono::milliseconds(wholeMs)});
        QElapsedTimer elapsed;
        elapsed.start();
        const std::exception_ptr error = taskFailure(http->responseDetails("/slow", "GET", {}));
        QCOMPARE(transportKind(error), TransportError::Kind::TimedOut);
        QCOMPARE(describeError(error), QStringLiteral("The request timed out."));
        const int limit = std::min(idleMs, wholeMs);
        QVERIFY(elapsed.elapsed() >= limit);
        QVERIFY(elapsed.elapsed() < limit + 2000);
        QVERIFY(peer.waitForAllClosed());
    }

    void stopsAtOnce()
    {
        LoopbackPeer peer;
        peer.enqueue(PeerAnswer(200).withBody(QByteArray(100, 'x')).inChunks(10, 100ms));
        const auto http = clientFor(peer);
        std::stop_source stop;
        QTimer::singleShot(150, [&] { stop.request_stop(); });
        QElapsedTimer elapsed;
        elapsed.start();
        QVERIFY(isCancellation(taskFailure(http->responseDetails("/s", "GET", {}, "application/json", 1000, stop.get_token()))));
        QVERIFY(elapsed.elapsed() < 600);
        QVERIFY(peer.waitForAllClosed());

        QVERIFY(isCancellation(taskFailure(http->responseDetails("/s", "GET", {}, "application/json", 1000, stop.get_token()))));
        QTest::qWait(20);
        QCOMPARE(peer.requests().size(), 1);
    }

    void endsRequestsWhenTheClientGoesAway()
    {
        LoopbackPeer peer;
        peer.enqueue(PeerAnswer::never());
        auto http = clientFor(peer);
        auto task = http->responseDetails("/s", "GET", {});
        QVERIFY(peer.waitForRequests(1));
        http.reset();
        QVERIFY(isCancellation(taskFailure(std::move(task))));
    }

    void speaksTls()
    {
        LoopbackPeer peer(LoopbackPeer::Tls);
        peer.enqueue(PeerAnswer::json(200, R"({"name":"n","value":"v"})").header("X-Mixed-Case", "yes"));
        peer.enqueue(PeerAnswer(303).header("Location", "/elsewhere"));
        const QString origin = peer.origin(QStringLiteral("localhost"));
        const auto http = clientFor(peer, NativeSession{"__Host-corvane_session", "s"}, {}, QStringLiteral("localhost"));
        QCOMPARE(NativeHTTP::originText(http->origin()), origin);
        const NativeResponse answer = fetch(*http, "/api/native/session");
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.header(u"x-MIXED-case"), QStringLiteral("yes"));
        QCOMPARE(answer.header(u"CONTENT-TYPE"), QStringLiteral("application/json"));
        QCOMPARE(describeError(taskFailure(http->request<NativeSession>("/x", "POST", QByteArray()))),
                 QStringLiteral("Your session has ended. Sign out and sign in again."));
        QCOMPARE(peer.requests().size(), 2);
        for (const RecordedRequest &r : peer.requests()) {
            QCOMPARE(r.header("Origin"), origin.toUtf8());
            QCOMPARE(r.headerValues("Cookie"), QList<QByteArray>{"__Host-corvane_session=s"});
        }
    }
};

QTEST_GUILESS_MAIN(NativeHTTPTest)
#include "native_http_test.moc"
