/*
 * Runs the modem lookup against a private dbus-daemon in place of the system bus. The fake starts
 * the daemon, waits for its socket, points DBUS_SYSTEM_BUS_ADDRESS at it and serves a modem tree
 * and a SIM object. Serving happens on a second thread with its own main context, because
 * FirstModem() blocks the test's thread while it waits for answers. The modem test goes on only
 * when ready() is true and is skipped otherwise.
 */
#include "device/DeviceInfo.h"
#include "device/PhoneState.h"
#include "device/WmModemManager.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <gio/gio.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace {

// serve() picks these interfaces by index, 0 for the object manager and 1 for the SIM, so their
// order matters. The standard Properties interface is not listed because GDBus answers it itself
// through the property callback.
const char* const kIntrospection = R"(<node>
  <interface name='org.freedesktop.DBus.ObjectManager'>
    <method name='GetManagedObjects'>
      <arg type='a{oa{sa{sv}}}' name='objects' direction='out'/>
    </method>
  </interface>
  <interface name='org.freedesktop.ModemManager1.Sim'>
    <property name='Imsi' type='s' access='read'/>
  </interface>
</node>)";

// A private message bus (dbus-daemon) standing in for the system bus, with a
// small ModemManager on it that knows one modem with a SIM.
class FakeModemBus {
public:
    FakeModemBus() {
        m_address = "unix:path=" + m_dir + "/bus";
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the daemon reads it.
        std::ofstream(m_dir + "/bus.conf")
            << "<busconfig><type>session</type><listen>" << m_address
            << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
               "<allow user=\"*\"/><allow own=\"*\"/><allow send_destination=\"*\"/>"
               "<allow receive_sender=\"*\"/></policy></busconfig>\n";
        const std::string config = "--config-file=" + m_dir + "/bus.conf";
        // With --nofork the daemon keeps the process id that was spawned, which the destructor
        // needs to stop it.
        char* argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>(config.c_str()),
                        const_cast<char*>("--nofork"), nullptr};
        if (posix_spawnp(&m_daemon, "dbus-daemon", nullptr, nullptr, argv, environ) != 0) {
            // After a failed spawn the id is unspecified; zero tells the destructor that there is
            // nothing to stop.
            m_daemon = 0;
            return;
        }
        // Waits at most 500 times 10 ms, about five seconds. If the socket never appears, serve()
        // cannot connect and ready() stays false.
        for (int i = 0; i < 500 && !fs::exists(m_dir + "/bus"); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Set before the server thread starts and reset after it is joined, so that thread does
        // not run while the environment changes.
        m_busAddress.emplace("DBUS_SYSTEM_BUS_ADDRESS", m_address);
        m_context = g_main_context_new();
        m_loop = g_main_loop_new(m_context, FALSE);
        m_thread = std::thread([this] { serve(); });
        for (int i = 0; i < 500 && !m_ready.load(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~FakeModemBus() {
        if (m_loop != nullptr) {
            // Has to come before the join, since serve() stays in its main loop until told to
            // quit. Loop and context are released only once the thread has finished with them.
            g_main_loop_quit(m_loop);
        }
        if (m_thread.joinable()) {
            m_thread.join();
        }
        if (m_loop != nullptr) {
            g_main_loop_unref(m_loop);
            g_main_context_unref(m_context);
        }
        m_busAddress.reset();
        // The test for a positive id matters: kill() with 0 would signal the test's own process
        // group.
        if (m_daemon > 0) {
            kill(m_daemon, SIGTERM);
            waitpid(m_daemon, nullptr, 0);
        }
    }

    bool ready() const { return m_ready.load(); }

private:
    static void onMethod(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                         const gchar* method, GVariant*, GDBusMethodInvocation* invocation,
                         gpointer) {
        if (g_strcmp0(method, "GetManagedObjects") != 0) {
            g_dbus_method_invocation_return_dbus_error(
                invocation, "org.freedesktop.DBus.Error.UnknownMethod", "no such method");
            return;
        }
        // The trailing comma in the text makes it a tuple of one, as a D-Bus reply must be, and
        // the angle brackets box each property in a variant. The Sim path has to match the object
        // registered in serve().
        g_dbus_method_invocation_return_value(
            invocation,
            g_variant_new_parsed(
                "({objectpath '/org/freedesktop/ModemManager1/Modem/0': "
                "{'org.freedesktop.ModemManager1.Modem': {"
                "'Manufacturer': <'Quectel'>, 'Model': <'EG25-G'>, 'Revision': <'R01'>, "
                "'EquipmentIdentifier': <'351234567890125'>, "
                "'Sim': <objectpath '/org/freedesktop/ModemManager1/SIM/0'>, "
                "'SignalQuality': <(uint32 73, true)>}}},)"));
    }
    // GDBus calls this to answer the Properties.Get for the SIM's identity, and takes over the
    // returned value.
    static GVariant* onProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                const gchar* property, GError**, gpointer) {
        return g_strcmp0(property, "Imsi") == 0 ? g_variant_new_string("001019876543210") : nullptr;
    }

    void serve() {
        // GDBus delivers an object's calls to the context that was the thread's default at
        // registration, so this has to come before the objects are registered.
        g_main_context_push_thread_default(m_context);
        GError* error = nullptr;
        GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
            m_address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
        if (bus != nullptr && node != nullptr) {
            static const GDBusInterfaceVTable methods = {onMethod, nullptr, nullptr, {}};
            static const GDBusInterfaceVTable properties = {nullptr, onProperty, nullptr, {}};
            g_dbus_connection_register_object(bus, "/org/freedesktop/ModemManager1",
                                              node->interfaces[0], &methods, nullptr, nullptr,
                                              nullptr);
            g_dbus_connection_register_object(bus, "/org/freedesktop/ModemManager1/SIM/0",
                                              node->interfaces[1], &properties, nullptr, nullptr,
                                              nullptr);
            // The name is requested after both objects are registered, so a client that finds the
            // service also finds them.
            GVariant* owned = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "RequestName", g_variant_new("(su)", "org.freedesktop.ModemManager1", 0u), nullptr,
                G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
            if (owned != nullptr) {
                g_variant_unref(owned);
                // Set just before the loop runs: a call that arrives in between waits in the
                // context until the loop picks it up.
                m_ready = true;
                g_main_loop_run(m_loop);
            }
        }
        if (error != nullptr) {
            g_error_free(error);
        }
        if (node != nullptr) {
            g_dbus_node_info_unref(node);
        }
        if (bus != nullptr) {
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
        g_main_context_pop_thread_default(m_context);
    }

    // Declared first because m_dir is initialised from it, and thus also destroyed last of the
    // members.
    TempFolder m_folder{"bus"};
    std::string m_dir = m_folder.string();
    std::string m_address;
    // Optional because the address is known only in the constructor's body, and because the
    // destructor has to choose the moment of the reset.
    std::optional<ScopedEnv> m_busAddress;
    pid_t m_daemon = 0;
    GMainContext* m_context = nullptr;
    GMainLoop* m_loop = nullptr;
    std::thread m_thread;
    // Written by the server thread and polled by the test's thread, hence atomic.
    std::atomic<bool> m_ready{false};
};

} // namespace

TEST(WmModemManager, ReadsTheFirstModemAndItsSim) {
    FakeModemBus bus;
    if (!bus.ready()) {
        GTEST_SKIP() << "no dbus-daemon to stand in for the system bus";
    }
    const auto modem = WmModemManager::FirstModem();
    ASSERT_TRUE(modem.has_value());
    EXPECT_EQ(modem->manufacturer, u"Quectel");
    EXPECT_EQ(modem->model, u"EG25-G");
    EXPECT_EQ(modem->equipmentIdentifier, u"351234567890125");
    EXPECT_EQ(modem->subscriberIdentity, u"001019876543210");
    EXPECT_EQ(modem->signalQuality, 73u);
    // The signal strength helper reports the same 73 that the fake modem gives.
    EXPECT_EQ(phonestate::signalStrength(), 73u);

    // The modem wins over the profile's simulated line.
    DeviceInfo::Sources sources;
    sources.productNameFile = "";
    sources.deviceTreeModelFile = "";
    DeviceInfo info(VlxDeviceProfile::Demo(), sources);
    ASSERT_EQ(info.Fill(DeviceInfo::Telephony::With), hr::Ok);
    Text serial;
    ASSERT_EQ(info.GetSerialNumber(serial), hr::Ok);
    // With telephony read, the serial number is the modem's equipment identifier.
    EXPECT_EQ(serial, u"351234567890125");
}

TEST(WmModemManager, NoBusMeansNoModem) {
    // No socket exists at this path, so the lookup ends at the connection step.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vellix-bus", 1);
    EXPECT_FALSE(WmModemManager::FirstModem().has_value());
    EXPECT_EQ(phonestate::signalStrength(), 0u);
    // Keeps later tests in this process from inheriting the dead address.
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}
