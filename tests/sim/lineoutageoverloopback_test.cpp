// A recorder that goes away and comes back, over loopback TCP: what the program asked for while
// the line was down is carried out once the recorder listens again, and so is everything after.
#include "device/features/common/genericdatastreamfeature.h"
#include "loopbackconnection.h"
#include "simrecorderfeatures.h"
#include "simserver.h"
#include "support/eventlog.h"
#include "support/logcapture.h"

#include <gtest/gtest.h>

namespace {

constexpr uint32_t kDatastreamFeatureBit = 1u << 9;

FeatureFactoryRegistry::Ptr datastreamRegistry() {
    auto registry = std::make_shared<FeatureFactoryRegistry>();
    registry->addFactory(std::make_shared<DatastreamFeatureFactory>());
    return registry;
}

TEST(LineOutageOverLoopback, ARequestMadeDuringTheOutageAndEveryLaterOneComplete) {
    LogCapture log;
    RecorderIdentity identity;
    identity.typeCode = 202;
    identity.features = kDatastreamFeatureBit;
    auto model = std::make_shared<RecorderModel>(identity);
    const SimRecorderFeatures sim = SimRecorderFeatures::install(*model);
    SimServer server(model, "127.0.0.1", 0);
    server.start();
    LoopbackConnection connection(datastreamRegistry());
    ASSERT_NO_FATAL_FAILURE(connection.connect(server, true));
    auto datastream = connection.device->featureAs<GenericDatastreamFeature>("datastream");
    ASSERT_TRUE(datastream);
    EventLog answers;
    QObject::connect(datastream.get(), &GenericDatastreamFeature::currentSqnumUpdated,
                     [&answers](int sqnum) { answers.add(std::to_string(sqnum)); });

    datastream->requestCurrentSqnum();
    ASSERT_TRUE(answers.waitForCount(1));

    server.stopListening();
    server.dropConnections();
    ASSERT_TRUE(log.waitFor(el::Level::Info, "Reactor: detected connection loss for line: " + connection.address.toStdString()));
    log.clear();
    datastream->requestCurrentSqnum();
    // The reconnection keeps failing while nobody listens; the request waits for it.
    ASSERT_TRUE(log.waitFor(el::Level::Trace, "Reactor: adding task"));

    server.startListening();
    ASSERT_TRUE(answers.waitForCount(2, std::chrono::seconds(20))) << "the request made during the outage never completed";
    for (size_t n = 3; n <= 5; ++n) {
        datastream->requestCurrentSqnum();
        ASSERT_TRUE(answers.waitForCount(n)) << "request " << n << " after the restoration never completed";
    }
    connection.stop();
    server.stop();
}

} // namespace
