#pragma once

#include <QCoreApplication>

#include <functional>

// The one QCoreApplication of a test process, created on first use.
QCoreApplication& qtTestApp();

// Runs the Qt event loop until `done` holds or `timeoutMs` passes; returns
// whether it holds.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 5000);
