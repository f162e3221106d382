#pragma once

#include <QFile>
#include <QString>

// The program to run as the agent's renderer: tools/fake_renderer with its
// settings, written into `folder` as a script that sets them, since a
// renderer gets none of the agent's environment. Every drawing is answered
// with `drawnBytes` bytes; `gate`, when given, holds a "wait" PDF until
// that file exists. Needs FAKE_RENDERER_BIN.
inline QString fakeRendererProgram(const QString& folder, qint64 drawnBytes, const QString& gate = {})
{
    const QString path = folder + QStringLiteral("/fake-renderer");
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly))
        return {};
    script.write("#!/bin/sh\nFAKE_RENDERER_DRAWN_BYTES=" + QByteArray::number(drawnBytes) + " \\\n");
    if (!gate.isEmpty())
        script.write("FAKE_RENDERER_GATE='" + QFile::encodeName(gate) + "' \\\n");
    script.write("exec '" + QByteArray(FAKE_RENDERER_BIN) + "' \"$@\"\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}
