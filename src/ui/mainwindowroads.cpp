#include "mainwindow.h"

#include "itemmodelmain.h"
#include "progressform.h"
#include "sourcenodes.h"

#include <QThread>

// What the roads share: running a worker behind a progress form, and the
// holds that keep a source node alive while a road or its worker uses it.

bool MainWindow::runWorker(ProgressForm &form, QThread &worker)
{
    form.watchWorker(&worker);
    worker.start(QThread::InheritPriority);
    const int result = form.exec();
    worker.wait();
    return result == QDialog::Accepted && !form.failed();
}

MainWindow::SourceHold::SourceHold(MainWindow *window, _AbsDBItemNode *node)
    : m_window(window)
    , m_node(node)
{
    if (m_node)
        ++m_window->m_sourceHolds[m_node];
}

MainWindow::SourceHold::~SourceHold()
{
    if (m_node)
        m_window->releaseSourceHold(m_node);
}

bool MainWindow::SourceHold::gone() const
{
    return m_node && m_window->m_goneSources.contains(m_node);
}

void MainWindow::releaseSourceHold(_AbsDBItemNode *node)
{
    auto hold = m_sourceHolds.find(node);
    if (hold == m_sourceHolds.end() || --hold.value() > 0)
        return;
    m_sourceHolds.erase(hold);
    if (m_goneSources.remove(node))
        releaseSource(node, true);
}

void MainWindow::removeSourceNode(_AbsDBItemNode *node)
{
    if (!node || m_goneSources.contains(node))
        return;
    // A road or its worker still uses the node's database or records: the
    // last of them removes it when it ends.
    if (m_sourceHolds.contains(node)) {
        m_goneSources.insert(node);
        return;
    }
    releaseSource(node, true);
}

bool MainWindow::isSourceGone(_AbsDBItemNode *node) const
{
    return m_goneSources.contains(node);
}

MainWindow::DeviceRoad::DeviceRoad(MainWindow *window, void *device)
    : m_window(window)
    , m_device(device)
{
    m_window->m_busyDevices.insert(m_device);
    m_window->m_detachedDevices.remove(m_device);
}

MainWindow::DeviceRoad::~DeviceRoad()
{
    m_window->m_busyDevices.remove(m_device);
    m_window->m_detachedDevices.remove(m_device);
    if (!m_deviceId.isEmpty())
        m_window->m_busyDeviceIds.remove(m_deviceId);
}

bool MainWindow::DeviceRoad::claimDeviceId(const QString &id)
{
    if (m_window->m_busyDeviceIds.contains(id))
        return false;
    m_window->m_busyDeviceIds.insert(id);
    m_deviceId = id;
    return true;
}

bool MainWindow::DeviceRoad::detached() const
{
    return m_window->m_detachedDevices.contains(m_device);
}
