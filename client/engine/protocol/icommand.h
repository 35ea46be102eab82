#ifndef KESTROVIA_ENGINE_PROTOCOL_ICOMMAND_H
#define KESTROVIA_ENGINE_PROTOCOL_ICOMMAND_H

// The interface of every tracker and peer command. A command object serves
// one datagram: it is made, processed once and destroyed by the function
// that made it. The order of the virtual functions is part of the design and
// is kept as declared.
class ICommand {
public:
    ICommand() = default;
    ICommand(const ICommand&) = delete;
    ICommand& operator=(const ICommand&) = delete;

    // Send side: Execute, then Encode unless Execute gave -1.
    // Receive side: Decode, then Execute unless Decode gave -1.
    virtual int Process() = 0;
    virtual int Encode() = 0;
    virtual int Decode() = 0;
    virtual int Reserved() = 0;
    virtual ~ICommand() = default;
    virtual int Execute() = 0;
};

#endif
