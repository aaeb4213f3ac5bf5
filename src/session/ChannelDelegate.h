#pragma once

#include "ACPClient.h"
#include "MainThreadChannel.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

namespace tollin {

// The delegate a model gives its ACP client: hands every session update and permission request
// to the main thread through the model's channel, the same channel that carries the replies of
// the client's requests, so the model sees them in the order the agent sent them. The handlers
// run on the main thread only while `receiver` still exists.
//
// The client holds its delegate weakly: the model keeps the shared pointer.
class ChannelDelegate : public ACPClientDelegate {
public:
    using Received = std::function<void(const SessionNotification& notification)>;
    using PermissionAsked =
        std::function<void(const RequestPermissionParams& params, PermissionAnswer answer)>;

    ChannelDelegate(std::shared_ptr<MainThreadChannel> channel, QObject* receiver,
                    Received received, PermissionAsked permissionAsked);

    void received(ACPClient& client, const SessionNotification& notification) override;
    void requestsPermission(ACPClient& client, const RequestPermissionParams& params,
                            PermissionAnswer answer) override;

private:
    const std::shared_ptr<MainThreadChannel> m_channel;
    const QPointer<QObject> m_receiver;
    const Received m_received;
    const PermissionAsked m_permissionAsked;
};

} // namespace tollin
