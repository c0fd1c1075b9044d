// Reading STEP product structure with Open CASCADE, in the reader process only: the file is parsed
// into its entity model and only product definitions and next-assembly usages are looked at; no
// shape is transferred.
#include "stepparse.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include <Interface_Check.hxx>
#include <Message.hxx>
#include <Message_Messenger.hxx>
#include <Message_Printer.hxx>
#include <STEPControl_Reader.hxx>
#include <Standard_Failure.hxx>
#include <Standard_OutOfMemory.hxx>
#include <StepBasic_Product.hxx>
#include <StepBasic_ProductDefinition.hxx>
#include <StepBasic_ProductDefinitionFormation.hxx>
#include <StepData_StepModel.hxx>
#include <StepRepr_NextAssemblyUsageOccurrence.hxx>
#include <TCollection_HAsciiString.hxx>

#include <exception>
#include <new>

namespace sim::step {

namespace {

// Collects what the reader reports while one file is read; nothing reaches stdout, which the
// host keeps for its own "ready.".
class CollectingPrinter : public Message_Printer
{
  public:
    static QStringList *collecting;

  protected:
    void send(const TCollection_AsciiString &text, const Message_Gravity gravity) const override
    {
        if (collecting && gravity >= Message_Fail)
            collecting->append(QString::fromUtf8(text.ToCString()).trimmed());
    }
};

QStringList *CollectingPrinter::collecting = nullptr;

void takeOverMessages()
{
    static const bool done = [] {
        const Handle(Message_Messenger) &messenger = Message::DefaultMessenger();
        messenger->RemovePrinters(STANDARD_TYPE(Message_Printer));
        messenger->AddPrinter(new CollectingPrinter);
        return true;
    }();
    (void)done;
}

QString text(const Handle(TCollection_HAsciiString) & s)
{
    // The reader has already decoded the \X2\, \X4\, \X\ and \S\ escapes into UTF-8.
    return s.IsNull() ? QString() : QString::fromUtf8(s->ToCString());
}

// "**** ERR StepFile : Undefined Parsing: Line 8: Incorrect syntax: ... ****" -> "Line 8: ...".
// An exception the library caught itself comes as "Exception Raised while reading Step File :
// 'x.stp':\n0x55d2c0 : Standard_OutOfMemory": only its kind is kept, never the address, and
// running out of memory is thrown on as such.
QString readerReason(QString message)
{
    if (message.contains(u"Exception Raised while reading")) {
        static const QRegularExpression kind(QStringLiteral(R"(:\s*([A-Za-z]+_[A-Za-z_]+)\b)"));
        const QRegularExpressionMatch m = kind.match(message);
        if (m.hasMatch() && m.captured(1) == u"Standard_OutOfMemory")
            throw std::bad_alloc();
        return m.hasMatch() ? QStringLiteral("the reader failed on it: %1").arg(m.captured(1))
                            : QStringLiteral("the reader failed on it");
    }
    message.remove(QStringLiteral("*"));
    message = message.trimmed();
    for (const char *lead : {"ERR StepFile :", "ERR StepReaderData :", "Undefined Parsing:"}) {
        const QString l = QString::fromLatin1(lead);
        if (message.startsWith(l))
            message = message.mid(l.size()).trimmed();
    }
    return message;
}

} // namespace

QString readProductStructure(const QString &filePath, ProductStructure &out)
{
    out = ProductStructure();
    takeOverMessages();
    QStringList messages;
    CollectingPrinter::collecting = &messages;
    struct StopCollecting
    {
        ~StopCollecting() { CollectingPrinter::collecting = nullptr; }
    } stopCollecting;

    try {
        STEPControl_Reader reader;
        const IFSelect_ReturnStatus status =
            reader.ReadFile(QFile::encodeName(filePath).constData());
        const Handle(StepData_StepModel) model = reader.StepModel();
        QString reason;
        if (status != IFSelect_RetDone || model.IsNull()) {
            reason = messages.isEmpty() ? QStringLiteral("the reader could not parse it")
                                        : readerReason(messages.constLast());
        } else if (const Handle(Interface_Check) global = model->GlobalCheck();
                   !global.IsNull() && global->HasFailed()) {
            // Syntax errors the parser stepped over and references to entities the file lacks.
            reason = readerReason(QString::fromUtf8(global->CFail(1)));
        }
        if (!reason.isEmpty())
            return QStringLiteral("broken STEP file (%1)").arg(reason);

        ProductStructure found;
        const Standard_Integer count = model->NbEntities();
        std::vector<std::int32_t> definitionOf(std::size_t(count) + 1, -1);
        for (Standard_Integer i = 1; i <= count; ++i) {
            const Handle(StepBasic_ProductDefinition) pd =
                Handle(StepBasic_ProductDefinition)::DownCast(model->Value(i));
            if (pd.IsNull())
                continue;
            ProductStructure::Definition d;
            d.entity = model->IdentLabel(pd);
            const Handle(StepBasic_ProductDefinitionFormation) formation = pd->Formation();
            if (!formation.IsNull() && !formation->OfProduct().IsNull())
                d.productName = text(formation->OfProduct()->Name());
            definitionOf[std::size_t(i)] = std::int32_t(found.definitions.size());
            found.definitions.push_back(std::move(d));
        }
        // The index of a definition in `found`, or -1 (no entity, or one of another kind).
        auto definitionIndex = [&](const Handle(StepBasic_ProductDefinition) & pd) {
            const Standard_Integer n = pd.IsNull() ? 0 : model->Number(pd);
            return n > 0 ? definitionOf[std::size_t(n)] : -1;
        };
        for (Standard_Integer i = 1; i <= count; ++i) {
            const Handle(StepRepr_NextAssemblyUsageOccurrence) nauo =
                Handle(StepRepr_NextAssemblyUsageOccurrence)::DownCast(model->Value(i));
            if (nauo.IsNull())
                continue;
            ProductStructure::Usage u;
            u.entity = model->IdentLabel(nauo);
            u.parent = definitionIndex(nauo->RelatingProductDefinition());
            u.child = definitionIndex(nauo->RelatedProductDefinition());
            if (u.parent < 0 || u.child < 0)
                return QStringLiteral("broken STEP file (the assembly usage #%1 does not join "
                                      "two product definitions)")
                    .arg(u.entity);
            u.instanceName = text(nauo->Name());
            found.usages.push_back(std::move(u));
        }
        out = std::move(found);
    } catch (const Standard_OutOfMemory &) {
        throw; // the process ends with its own code for this
    } catch (const std::bad_alloc &) {
        throw;
    } catch (const Standard_Failure &failure) {
        // The library's own messages may carry memory addresses: its kind of failure only.
        return QStringLiteral("broken STEP file (the reader failed on it: %1)")
            .arg(QString::fromLatin1(failure.DynamicType()->Name()));
    } catch (const std::exception &) {
        return QStringLiteral("broken STEP file (the reader failed on it)");
    }
    return QString();
}

} // namespace sim::step
