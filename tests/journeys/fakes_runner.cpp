// Serves the account cloud and model server fakes on loopback until stopped,
// for trying the real program by hand in an X session:
//
//   journey_fakes  ->  prints the cloud origin and the OpenAI-compatible base URL
//
// Point the program at the cloud with its "palvaneai_cloud_origin" setting,
// sign in as demo@palvane.online / secret and set the model up with the base URL.
#include "fakes/palvane_cloud_fake.h"
#include "fakes/provider_fake.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    PalvaneCloudFake cloud;
    ProviderFake provider;
    if (!cloud.listen() || !provider.listen())
        return 1;
    cloud.addDemoAccount();
    cloud.setPromptSuggestions(R"({"en":[{"category":"Tools","prompts":["Echo"]}]})");
    QTextStream(stdout) << "cloud " << cloud.baseUrl() << "\nmodel " << provider.openAIBaseUrl() << Qt::endl;
    return app.exec();
}
