/*
 * Turns the router's callback-style answer into a plain return value: a request goes in, the Qt
 * event loop runs until the callback fires or the time is up, and the response comes back.
 */
#pragma once

#include "router.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <gtest/gtest.h>

// The whole route table over `services`, its answers waited for.
struct RoutedRequests {
    explicit RoutedRequests(const Router::Services& services)
        : router(services, state)
    {
    }
    HttpResponse answer(const HttpRequest& request, int milliseconds = 10000)
    {
        std::optional<HttpResponse> answered;
        int calls = 0;
        router.respond(request, [&](HttpResponse r) {
            ++calls;
            answered = std::move(r);
        });
        QDeadlineTimer deadline(milliseconds);
        while (!answered && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
        // Checked after the wait, so both a missing answer and a second one given by then fail the
        // test.
        EXPECT_EQ(calls, 1);
        return answered.value_or(HttpResponse::simple(599, QStringLiteral("no answer")));
    }

    // Must stay above router, which is constructed from it: members are initialised in declaration
    // order.
    ServerState state = ServerState::stopped();
    Router router;
};
