<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_TW">
<context>
    <name>Mendal</name>
    <message>
        <source>Drives are visible with administrator rights only: 開始 asks for them.</source>
        <translation>只有系統管理員權限才看得到隨身碟：按下「開始」時會要求權限。</translation>
    </message>
    <message>
        <source>Next: plug in one Velmora drive, then press 開始 again.</source>
        <translation>下一步：插入一支 Velmora 隨身碟，再按一次「開始」。</translation>
    </message>
    <message>
        <source>Next: unmount the drive&apos;s partitions and close what uses it, then press 開始 again.</source>
        <translation>下一步：卸載隨身碟的分割區並關閉使用它的程式，再按一次「開始」。</translation>
    </message>
    <message>
        <source>Next: start Mendal with --codebank DIR, the folder that holds CodeBank, then press 開始.</source>
        <translation>下一步：以 --codebank DIR（存放 CodeBank 的資料夾）啟動 Mendal，再按「開始」。</translation>
    </message>
    <message>
        <source>Next: press 開始 again to finish the recovery; the drive&apos;s journal is kept.</source>
        <translation>下一步：再按一次「開始」即可完成修復；隨身碟的修復記錄檔已保留。</translation>
    </message>
    <message>
        <source>Next: press 開始 again to finish the recovery; the drive&apos;s journal is kept in %s.</source>
        <translation>下一步：再按一次「開始」即可完成修復；隨身碟的修復記錄檔保留在 %s。</translation>
    </message>
    <message>
        <source>Next: unplug the drive, plug it in again and press 開始; nothing else was written.</source>
        <translation>下一步：拔下隨身碟再重新插入，然後按「開始」；隨身碟未被寫入任何資料。</translation>
    </message>
    <message>
        <source>Next: unplug the drive, plug it in again and press 開始 (see troubleshooting.md).</source>
        <translation>下一步：拔下隨身碟再重新插入，然後按「開始」（請參閱 troubleshooting.md）。</translation>
    </message>
    <message>
        <source>%s in this step</source>
        <translation>此步驟已進行 %s</translation>
    </message>
    <message>
        <source>The drive [%s] is in use by another recovery or format; try again once it has finished.</source>
        <translation>隨身碟 [%s] 正由另一個修復或格式化作業使用中；請待其完成後再試。</translation>
    </message>
    <message>
        <source>Cannot take the drive [%s] for this run alone (its lock file).</source>
        <translation>無法獨佔隨身碟 [%s] 進行此次作業（其鎖定檔）。</translation>
    </message>
    <message>
        <source>Can&apos;t get the current directory for CodeBank!!</source>
        <translation>無法取得尋找 CodeBank 的目前目錄!!</translation>
    </message>
    <message>
        <source>CodeBank path is too long (over 259 characters)!!</source>
        <translation>CodeBank 路徑過長（超過 259 個字元）!!</translation>
    </message>
    <message>
        <source>no code bank for this drive under %s</source>
        <translation>%s 下沒有適用於此隨身碟的 CodeBank</translation>
    </message>
    <message>
        <source>Code bank file unusable, nothing was written to the drive: %s</source>
        <translation>CodeBank 檔案無法使用，隨身碟未被寫入任何資料：%s</translation>
    </message>
    <message>
        <source>Cannot keep the recovery journal under %s (status %s), nothing was written to the drive.</source>
        <translation>無法在 %s 下保留修復記錄檔（狀態 %s），隨身碟未被寫入任何資料。</translation>
    </message>
    <message>
        <source>system area</source>
        <translation>系統區</translation>
    </message>
    <message>
        <source>settings sector (U-block)</source>
        <translation>設定磁區 (U-block)</translation>
    </message>
    <message>
        <source>The drive&apos;s %s cannot be read (status %s) %s</source>
        <translation>無法讀取隨身碟的%s（狀態 %s）%s</translation>
    </message>
    <message>
        <source>and the journal %s belongs to another drive: it cannot be recovered from it.</source>
        <translation>，且修復記錄檔 %s 屬於另一支隨身碟：無法以它修復。</translation>
    </message>
    <message>
        <source>and the journal %s cannot be read: it cannot be recovered from it.</source>
        <translation>，且修復記錄檔 %s 無法讀取：無法以它修復。</translation>
    </message>
    <message>
        <source>and no recovery journal under %s matches it: it cannot be recovered automatically.</source>
        <translation>，且 %s 下沒有相符的修復記錄檔：無法自動修復。</translation>
    </message>
    <message>
        <source>Finishing the interrupted recovery of this drive from its journal %s.</source>
        <translation>正以修復記錄檔 %s 完成此隨身碟中斷的修復。</translation>
    </message>
    <message>
        <source>Stopped on request after %s.</source>
        <translation>已依要求於%s後停止。</translation>
    </message>
    <message>
        <source>Stopped on request after %s. The drive is not usable yet: run the recovery again to finish it from its journal %s.</source>
        <translation>已依要求於%s後停止。隨身碟尚無法使用：請再執行一次修復，以修復記錄檔 %s 完成。</translation>
    </message>
    <message>
        <source>reading the drive</source>
        <translation>讀取隨身碟</translation>
    </message>
    <message>
        <source>preparing the controller</source>
        <translation>準備控制器</translation>
    </message>
    <message>
        <source>the erase</source>
        <translation>清除</translation>
    </message>
    <message>
        <source>the low-level format</source>
        <translation>低階格式化</translation>
    </message>
    <message>
        <source>writing the FDM</source>
        <translation>寫入 FDM</translation>
    </message>
    <message>
        <source>writing the U-block back</source>
        <translation>寫回 U-block</translation>
    </message>
    <message>
        <source>The drive&apos;s size cannot be read: it was not checked.</source>
        <translation>無法讀取隨身碟的容量：未進行檢查。</translation>
    </message>
    <message>
        <source>Checking how much of its size the drive really holds...</source>
        <translation>正在檢查隨身碟實際可容納的容量...</translation>
    </message>
    <message>
        <source>%s sectors could not be given back what they held before the probe.</source>
        <translation>%s 個磁區無法還原為檢查前的內容。</translation>
    </message>
    <message>
        <source>Writing and reading back every sector...</source>
        <translation>正在寫入並讀回每一個磁區...</translation>
    </message>
    <message>
        <source>The recovery helper stopped before the end of the run (%s)!!</source>
        <translation>修復輔助程式在作業結束前停止了 (%s)!!</translation>
    </message>
    <message>
        <source>Administrator rights were not granted: the request was dismissed!!</source>
        <translation>未取得系統管理員權限：要求已被取消!!</translation>
    </message>
    <message>
        <source>Administrator rights were not granted, or the recovery helper could not start!!</source>
        <translation>未取得系統管理員權限，或修復輔助程式無法啟動!!</translation>
    </message>
    <message>
        <source>The recovery helper ended before the run began (%s)!!</source>
        <translation>修復輔助程式在作業開始前就結束了 (%s)!!</translation>
    </message>
    <message>
        <source>The drive: %s</source>
        <translation>隨身碟：%s</translation>
    </message>
    <message>
        <source>It erases the drive %s</source>
        <translation>將清除此隨身碟：%s</translation>
    </message>
    <message>
        <source>More than one drive could be the one that restarted and nothing tells them apart: the recovery stops before writing again. Unplug the other drives and run again.</source>
        <translation>有不只一個隨身碟可能是剛重新啟動的那一個, 且無法分辨: 修復在再次寫入前停止。請拔除其他隨身碟後再執行一次。</translation>
    </message>
    <message>
        <source>The drive [%s] is no longer the one being recovered: the recovery stops before writing to it.</source>
        <translation>磁碟 [%s] 已不是正在修復的隨身碟: 修復在寫入前停止。</translation>
    </message>
    <message>
        <source>Its journal %s is kept to finish the recovery.</source>
        <translation>其修復記錄 %s 已保留, 可用來完成修復。</translation>
    </message>
    <message>
        <source>The code bank&apos;s catalogue %s\CBVer.ini is larger than a catalogue can be (over 1 MiB): it was not read, nothing was written to the drive.</source>
        <translation>程式庫的目錄檔 %s\CBVer.ini 大於目錄檔可有的大小 (超過 1 MiB): 未讀取, 隨身碟未寫入任何資料。</translation>
    </message>
    <message>
        <source>The drive [%s] is write-protected: nothing was written to it. Switch its write protection off and start again.</source>
        <translation>磁碟 [%s] 已防寫: 未寫入任何資料。請關閉防寫後重新開始。</translation>
    </message>
    <message>
        <source>Cannot read whether the drive [%s] is write-protected (status %s), nothing was written to the drive.</source>
        <translation>無法讀取磁碟 [%s] 是否防寫 (狀態 %s), 隨身碟未寫入任何資料。</translation>
    </message>
    <message>
        <source>The drive [%s] gave two different answers to the same reads, nothing was written to the drive. Plug it in again and start again.</source>
        <translation>磁碟 [%s] 對相同的讀取給出兩種不同的回應, 隨身碟未寫入任何資料。請重新插入後重新開始。</translation>
    </message>
    <message>
        <source>the format</source>
        <translation>格式化</translation>
    </message>
    <message>
        <source>and the journal %s does not fit it (its chip ID or settings sector is another drive&apos;s): it cannot be recovered from it.</source>
        <translation>且修復記錄 %s 不屬於此隨身碟 (其晶片 ID 或設定磁區屬於另一個隨身碟): 無法用它修復。</translation>
    </message>
    <message>
        <source>and more than one journal fits this drive: %s; give --journal FILE to say which.</source>
        <translation>且有不只一份修復記錄符合此隨身碟: %s; 請以 --journal FILE 指定其中一份。</translation>
    </message>
    <message>
        <source>(no state folder: set TRENNIC_STATE_DIR, XDG_STATE_HOME or HOME)</source>
        <translation>(沒有狀態資料夾: 請設定 TRENNIC_STATE_DIR、XDG_STATE_HOME 或 HOME)</translation>
    </message>
    <message>
        <source>The drive [%s] is in use (a mounted file system or open files): nothing was written to it. Close or unmount it and start again.</source>
        <translation>隨身碟 [%s] 正在使用中（已掛載的檔案系統或開啟中的檔案）：未寫入任何資料。請關閉或卸載後重新開始。</translation>
    </message>
</context>
</TS>
