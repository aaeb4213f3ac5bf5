/*
 * Turns each client callback into a job posted on the channel, which carries its own copies of
 * what it needs.
 */
#include "ChannelDelegate.h"

namespace tollin {

ChannelDelegate::ChannelDelegate(std::shared_ptr<MainThreadChannel> channel, QObject* receiver,
                                 Received received, PermissionAsked permissionAsked)
    : m_channel(std::move(channel)), m_receiver(receiver), m_received(std::move(received)),
      m_permissionAsked(std::move(permissionAsked))
{}

void ChannelDelegate::received(ACPClient&, const SessionNotification& notification)
{
    // The handlers are copied into the job: the delegate itself may be gone when it runs.
    m_channel->post([receiver = m_receiver, handler = m_received, notification] {
        // The QPointer reads null once the receiver is destroyed; the notification is then
        // dropped.
        if (receiver && handler)
            handler(notification);
    });
}

void ChannelDelegate::requestsPermission(ACPClient&, const RequestPermissionParams& params,
                                         PermissionAnswer answer)
{
    m_channel->post([receiver = m_receiver, handler = m_permissionAsked, params,
                     answer = std::move(answer)]() mutable {
        // One branch uses up the answer: the handler takes it over, or the request is answered as
        // cancelled so that it isn't left open.
        if (receiver && handler)
            handler(params, std::move(answer));
        else
            answer(PermissionOutcome::cancelled());
    });
}

} // namespace tollin
