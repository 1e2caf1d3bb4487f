#include "UDPPort.h"

UDPPort::UDPPort() : juce::Thread ("UDP Port Receiver") {}

UDPPort::~UDPPort()
{
    listening = false;
    stopThread (1000);

    if (ownsSocket && socket != nullptr)
    {
        socket->shutdown();
        delete socket;
    }
}

void UDPPort::run()
{
    if (socket == nullptr || socket->getRawSocketHandle() < 0)
        listening = false;
}
