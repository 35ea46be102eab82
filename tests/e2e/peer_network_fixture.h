#ifndef KESTROVIA_TESTS_E2E_PEER_NETWORK_FIXTURE_H
#define KESTROVIA_TESTS_E2E_PEER_NETWORK_FIXTURE_H

#include "e2e/peer_network.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

// A test on viewers' PCs behind NAT routers (PeerNetwork), skipped with the
// reason where the machine cannot make their namespaces.
class PeerNetworkFixture : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string why = PeerNetwork::Unavailable();
        if (!why.empty()) {
            GTEST_SKIP() << why;
        }
        net_ = std::make_unique<PeerNetwork>();
    }

    std::unique_ptr<PeerNetwork> net_;
};

#endif
