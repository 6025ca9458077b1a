// The main window's story-board editing commands, the strips' selection handlers and context
// menus, and the item details of the current row.
#include "tessaly.h"

void Tessaly::on_deleteClip_clicked()
{
}

void Tessaly::on_clear_clicked()
{
}

void Tessaly::on_selectAll_clicked()
{
}

void Tessaly::on_sort()
{
}

void Tessaly::on_sortOrder()
{
}

void Tessaly::on_moveLeft_clicked()
{
}

void Tessaly::on_moveRight_clicked()
{
}

void Tessaly::on_turnLeft_clicked()
{
}

void Tessaly::on_turnRight_clicked()
{
}

void Tessaly::on_mirror_clicked()
{
}

void Tessaly::on_flip_clicked()
{
}

void Tessaly::on_restore_clicked()
{
}

void Tessaly::on_autoRotate_clicked()
{
}

void Tessaly::on_autoRotateAll_clicked()
{
}

void Tessaly::on_autoRotatewhileImporting_clicked(bool)
{
}

void Tessaly::on_fileProperty()
{
}

void Tessaly::on_adjustOrder_clicked()
{
}

void Tessaly::on_photoListContextMenu(bool, const QPoint&)
{
}

void Tessaly::on_audioListContextMenu(const QPoint&)
{
}

void Tessaly::photoItemSelectChanged()
{
}

void Tessaly::audioItemSelectChanged()
{
}

void Tessaly::on_photoListWidget_row_changed(int)
{
}

void Tessaly::on_audioListWidget_row_changed(int)
{
}

void Tessaly::on_photoListWidget_item_clicked()
{
}

void Tessaly::on_audioListWidget_item_clicked()
{
}
