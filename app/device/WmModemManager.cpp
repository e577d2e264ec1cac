/*
 * Asks ModemManager over D-Bus for its object tree and copies the first object with the modem
 * interface into a plain struct. One reply carries the modem's own properties; the subscriber
 * identity takes a second call to the SIM object. A failed connection or object listing gives
 * none, while a missing property or SIM answer only leaves its field empty or zero.
 */
#include "device/WmModemManager.h"

#include <gio/gio.h>

#include <memory>

namespace {

constexpr int CallTimeoutMs = 1500;
constexpr const char* Service = "org.freedesktop.ModemManager1";
constexpr const char* ModemInterface = "org.freedesktop.ModemManager1.Modem";
constexpr const char* SimInterface = "org.freedesktop.ModemManager1.Sim";

struct VariantUnref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
struct ConnectionClose {
    void operator()(GDBusConnection* c) const {
        // Closing before the reference is dropped ends the bus connection at a known point, when
        // FirstModem() returns.
        g_dbus_connection_close_sync(c, nullptr, nullptr);
        g_object_unref(c);
    }
};
using Connection = std::unique_ptr<GDBusConnection, ConnectionClose>;
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// Gives null when the call fails, times out or is answered with another type than replyType, so
// callers may take the reply apart without checking its outer type. The GLib call consumes
// floating parameters, so callers do not release them.
Variant call(GDBusConnection* bus, const char* path, const char* interface, const char* method,
             GVariant* parameters, const char* replyType) {
    GError* raw = nullptr;
    Variant reply(g_dbus_connection_call_sync(
        bus, Service, path, interface, method, parameters, G_VARIANT_TYPE(replyType),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, CallTimeoutMs, nullptr, &raw));
    std::unique_ptr<GError, ErrorFree> error(raw);
    return reply;
}

Text stringProperty(GVariant* properties, const char* name) {
    const gchar* value = nullptr;
    // "&s" lends a pointer into properties, valid only as long as they live, so the text is
    // converted at once. A missing key or a value of another type gives an empty text.
    if (g_variant_lookup(properties, name, "&s", &value) && value != nullptr) {
        return text::fromUtf8(value);
    }
    return {};
}

Text simIdentity(GDBusConnection* bus, const char* simPath) {
    Variant reply = call(bus, simPath, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", SimInterface, "Imsi"), "(v)");
    if (!reply) {
        return {};
    }
    // The reply is a tuple holding a variant that holds the string. Both steps down return new
    // references, and each needs its own owner.
    Variant boxed(g_variant_get_child_value(reply.get(), 0));
    Variant value(g_variant_get_variant(boxed.get()));
    if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING)) {
        return {};
    }
    return text::fromUtf8(g_variant_get_string(value.get(), nullptr));
}

} // namespace

std::optional<WmModemManager::Modem> WmModemManager::FirstModem() {
    // A private connection rather than the shared system-bus object: it is
    // closed when we are done, and the bus going away can never end the
    // program (the shared one exits the process when its bus closes).
    GError* raw = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &raw);
    std::unique_ptr<GError, ErrorFree> addressError(raw);
    if (address == nullptr) {
        return std::nullopt;
    }
    // GLib expects a null error pointer at the start of a call, and addressError already owns the
    // earlier one.
    raw = nullptr;
    Connection bus(g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &raw));
    g_free(address);
    std::unique_ptr<GError, ErrorFree> error(raw);
    if (!bus) {
        return std::nullopt;
    }
    g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
    Variant reply =
        call(bus.get(), "/org/freedesktop/ModemManager1", "org.freedesktop.DBus.ObjectManager",
             "GetManagedObjects", nullptr, "(a{oa{sa{sv}}})");
    if (!reply) {
        return std::nullopt;
    }
    Variant objects(g_variant_get_child_value(reply.get(), 0));
    GVariantIter iter;
    g_variant_iter_init(&iter, objects.get());
    const gchar* path = nullptr;
    GVariant* interfacesRaw = nullptr;
    // The path is borrowed, but "@" hands over a new reference each round, which
    // g_variant_iter_next leaves to the caller. Wrapping it first thing releases it on both the
    // continue and the return.
    while (g_variant_iter_next(&iter, "{&o@a{sa{sv}}}", &path, &interfacesRaw)) {
        Variant interfaces(interfacesRaw);
        GVariant* propertiesRaw = nullptr;
        if (!g_variant_lookup(interfaces.get(), ModemInterface, "@a{sv}", &propertiesRaw)) {
            continue;
        }
        Variant properties(propertiesRaw);
        Modem modem;
        modem.manufacturer = stringProperty(properties.get(), "Manufacturer");
        modem.model = stringProperty(properties.get(), "Model");
        modem.revision = stringProperty(properties.get(), "Revision");
        modem.equipmentIdentifier = stringProperty(properties.get(), "EquipmentIdentifier");
        guint32 quality = 0;
        gboolean recent = FALSE;
        if (g_variant_lookup(properties.get(), "SignalQuality", "(ub)", &quality, &recent)) {
            // Keeps the promised range: a reported 120 becomes 100.
            modem.signalQuality = quality > 100 ? 100 : quality;
        }
        const gchar* sim = nullptr;
        // ModemManager gives "/" as the path when there is no SIM, so no call is made for it. The
        // borrowed path points into properties, which must outlive simIdentity().
        if (g_variant_lookup(properties.get(), "Sim", "&o", &sim) && sim != nullptr &&
            std::string_view(sim) != "/") {
            modem.subscriberIdentity = simIdentity(bus.get(), sim);
        }
        return modem;
    }
    return std::nullopt;
}
