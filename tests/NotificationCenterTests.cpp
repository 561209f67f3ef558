/*
 * Checks who gets called when a notification is posted: by name, in order of registration, and
 * while observers are being added or removed. Callbacks append to a list or raise a counter that
 * the test reads after the post, which works because post() calls them before it returns.
 * Observers can be removed by the token addObserver returns or by owner address, and both ways are
 * tried inside and outside a running post. The last test does the same across threads.
 */
#include <gtest/gtest.h>

#include <any>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/foundation/NotificationCenter.h"

namespace {

using namespace platform;

const std::string kPing = "TestPingNotification";
const std::string kOther = "TestOtherNotification";

TEST(NotificationCenter, CallsObserversOfTheNameInRegistrationOrder) {
    NotificationCenter center;
    std::vector<std::string> calls;
    // Only the address matters: it is the identity the observers are registered under.
    int owner = 0;
    for (const char* name : {"first", "second", "third"}) {
        center.addObserver(kPing, &owner, [&calls, name](const Notification& n) {
            calls.push_back(std::string(name) + ":" + n.name + ":" +
                            std::to_string(std::any_cast<int>(n.userInfo.at("reason"))));
        });
    }
    center.addObserver(kOther, &owner, [&calls](const Notification&) { calls.push_back("other"); });

    center.post(kPing, {{"reason", 7}});
    EXPECT_EQ(calls, (std::vector<std::string>{"first:" + kPing + ":7", "second:" + kPing + ":7",
                                               "third:" + kPing + ":7"}));
    calls.clear();
    center.post("TestNobodyListens");
    EXPECT_TRUE(calls.empty());
}

// What an observer's callback does to the center during a post: who is called in that post, and
// who in the next one (when the callback no longer acts).
TEST(NotificationCenter, ChangesMadeDuringAPostApplyFromTheNextObserverOn) {
    using Action = std::function<void(NotificationCenter&, ObserverToken self, ObserverToken later,
                                      std::vector<std::string>& calls)>;
    struct Row {
        const char* what;
        Action firstDoes;
        std::vector<std::string> firstPost;
        std::vector<std::string> secondPost;
    };
    // A and C share ownerA below, so removing ownerB's observers takes out B alone.
    int ownerA = 0;
    int ownerB = 0;
    const Row rows[] = {
        {"removes a later observer",
         [](NotificationCenter& c, ObserverToken, ObserverToken later, auto&) { c.removeObserver(later); },
         {"A", "C"}, {"A", "C"}},
        {"removes itself",
         [](NotificationCenter& c, ObserverToken self, ObserverToken, auto&) { c.removeObserver(self); },
         {"A", "B", "C"}, {"B", "C"}},
        {"removes a later observer's owner",
         [&ownerB](NotificationCenter& c, ObserverToken, ObserverToken, auto&) { c.removeObservers(&ownerB); },
         {"A", "C"}, {"A", "C"}},
        {"adds an observer",
         [](NotificationCenter& c, ObserverToken, ObserverToken, std::vector<std::string>& calls) {
             // Registered while the post is running, this one is first called by the next post.
             c.addObserver(kPing, nullptr, [&calls](const Notification&) { calls.push_back("new"); });
         },
         {"A", "B", "C"}, {"A", "B", "C", "new"}},
        {"removes a later observer and posts again",
         [](NotificationCenter& c, ObserverToken, ObserverToken later, auto&) {
             c.removeObserver(later);
             // The outer A is still running here. The nested post calls A, which no longer acts,
             // and C; then the outer post goes on, skips the removed B and calls C again: A, A, C,
             // C.
             c.post(kPing);
         },
         {"A", "A", "C", "C"}, {"A", "C"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        NotificationCenter center;
        std::vector<std::string> calls;
        ObserverToken a = 0;
        ObserverToken b = 0;
        bool acted = false;
        // Captures by reference, because neither token is known yet when this callback is made;
        // both are set before the first post.
        a = center.addObserver(kPing, &ownerA, [&](const Notification&) {
            calls.push_back("A");
            // The flag is raised before the action runs, so an action that posts again does not
            // set itself off without end.
            if (!std::exchange(acted, true)) row.firstDoes(center, a, b, calls);
        });
        b = center.addObserver(kPing, &ownerB, [&](const Notification&) { calls.push_back("B"); });
        center.addObserver(kPing, &ownerA, [&](const Notification&) { calls.push_back("C"); });

        center.post(kPing);
        EXPECT_EQ(calls, row.firstPost);
        calls.clear();
        center.post(kPing);
        EXPECT_EQ(calls, row.secondPost);
    }
}

TEST(NotificationCenter, RemovingAnOwnerLeavesOtherObservers) {
    NotificationCenter center;
    int player = 0;
    int list = 0;
    std::vector<std::string> calls;
    center.addObserver(kPing, &player, [&](const Notification&) { calls.push_back("player ping"); });
    center.addObserver(kOther, &player, [&](const Notification&) { calls.push_back("player other"); });
    const ObserverToken listToken =
        center.addObserver(kPing, &list, [&](const Notification&) { calls.push_back("list ping"); });

    center.removeObservers(&player);
    // Neither this call nor the next names the list's observer, which must still be there for the
    // posts below.
    center.removeObserver(0);
    center.removeObserver(listToken + 100);
    center.post(kPing);
    center.post(kOther);
    EXPECT_EQ(calls, std::vector<std::string>{"list ping"});

    center.removeObserver(listToken);
    // Removing the same token twice has no further effect.
    center.removeObserver(listToken);
    center.post(kPing);
    EXPECT_EQ(calls.size(), 1u);
}

// Observers come and go on other threads while posts run: a callback must stay alive while it
// runs even if its observer is removed meanwhile (AddressSanitizer reports it otherwise).
TEST(NotificationCenter, ObserversComingAndGoingDuringPostsOnOtherThreads) {
    NotificationCenter center;
    std::atomic<int> calls{0};
    std::atomic<bool> stop{false};
    std::thread churn([&] {
        for (int i = 0; i < 2000; ++i) {
            // The callback takes a share of this vector, and the local share goes at the end of
            // each round. A callback still running by then depends on its own share.
            auto payload = std::make_shared<std::vector<int>>(16, i);
            const ObserverToken token = center.addObserver(kPing, &calls, [payload, &calls](const Notification&) {
                // The stored value is never negative, so each call adds 1. What counts is the
                // read, which would touch freed memory if the callback had been destroyed under
                // way.
                calls += (*payload)[15] >= 0 ? 1 : 0;
            });
            center.removeObserver(token);
        }
        // Ends the poster's loop, so this has to come after the last round; without it the second
        // join would never return.
        stop = true;
    });
    std::thread poster([&] {
        while (!stop) center.post(kPing);
    });
    churn.join();
    poster.join();
    // How many posts met an observer depends on timing, so the test compares the count before and
    // after one more post, not with a fixed number.
    const int before = calls.load();
    center.post(kPing);  // every observer was removed again
    EXPECT_EQ(calls.load(), before);
}

}  // namespace
