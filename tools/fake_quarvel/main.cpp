// fake-quarvel [--port N] [--static-dir DIR]
//
// A stand-in for the Quarvel service on 127.0.0.1, for tests, development
// and the demo. Once listening it prints one line
// "fake-quarvel listening on http://127.0.0.1:PORT" to stdout.
//
// Service API (what the agent calls):
//   GET  /api/lumetra/label-types   {"labelTypes": [...]} / 401 / forced outcome
//   GET  /api/lumetra/pairing       200 / 401 / forced outcome
// Test API (what the web application's side would do):
//   POST /api/test/tokens           -> {"token", "keyId"}: a new pairing token
//   POST /api/test/grant            {"nonce", "token"?} -> {"grant", "keyId"}
//                                   (token defaults to the last issued one)
//   POST /api/test/revoke           {"token"?} -> {"revoked": true, "keyId"}
// Control API:
//   GET|POST /control/outcome       {"labelTypes"?: o, "pairing"?: o, "labelTypeRows"?: [...]}
//            o = "auto" | status 100-599 | "hang" | "badbody" | "redirect"
//   POST /control/release           {"outcome": o}: answers every held ("hang") request
//   GET  /control/requests          [{"method","path","authorization","accept"}] of /api/lumetra/*
//   DELETE /control/requests        clears the record
#include "fake_quarvel_service.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("fake-quarvel"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A stand-in for the Quarvel service on 127.0.0.1."));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port to listen on (0: any free port)."),
                                        QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption staticOption(QStringLiteral("static-dir"), QStringLiteral("Folder served at /."),
                                          QStringLiteral("DIR"));
    parser.addOption(portOption);
    parser.addOption(staticOption);
    parser.process(app);

    bool portOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    if (!portOk || port > 65535) {
        std::fprintf(stderr, "fake-quarvel: --port takes a number from 0 to 65535\n");
        return 2;
    }
    const QString staticDirectory = parser.value(staticOption);
    if (parser.isSet(staticOption) && !QFileInfo(staticDirectory).isDir()) {
        std::fprintf(stderr, "fake-quarvel: --static-dir %s is not a folder\n", qPrintable(staticDirectory));
        return 2;
    }

    FakeQuarvelService service(staticDirectory);
    const quint16 listening = service.listen(static_cast<quint16>(port));
    if (listening == 0) {
        std::fprintf(stderr, "fake-quarvel: cannot listen on 127.0.0.1:%u\n", port);
        return 1;
    }
    std::printf("fake-quarvel listening on http://127.0.0.1:%u\n", unsigned(listening));
    std::fflush(stdout);
    return app.exec();
}
